#!/bin/sh
# Regenerates po/libtrove5.pot from the sources and merges it into each
# catalogue that po/LINGUAS names. Run it after adding or changing a
# translatable text, then translate what msgmerge left untranslated or fuzzy.
#
#     sh tools/update-po.sh           update the template and the catalogues
#     sh tools/update-po.sh --check   change nothing; fail when a catalogue
#                                     lacks a translation of a text of the sources
#
# Texts are taken from i18nd(domain, text, ...), i18ndc(domain, context, text,
# ...), vi18nd(domain, text) and vi18ndc(domain, context, text), in every file
# below src/ that uses the domain "libtrove5" (the platform libraries have
# their own domains). %1, %2, ... are marked as Qt format strings, which
# msgfmt --check then requires of every translation.
set -eu
cd "$(dirname "$0")/.."
domain=libtrove5

# Writes the template of the sources into the file $1.
extract()
{
    version=$(sed -n 's/^project(Trove VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
    # shellcheck disable=SC2046
    xgettext --language=C++ --from-code=UTF-8 --qt --sort-by-file \
        --keyword --keyword=i18nd:2 --keyword=i18ndc:2c,3 --keyword=vi18nd:2 --keyword=vi18ndc:2c,3 \
        --package-name=trove --package-version="$version" --copyright-holder="the trove developers" \
        --output="$1" \
        $(grep -rlE --include='*.cpp' --include='*.h' "\"$domain\"|TROVE_TRANSLATION_DOMAIN" src | sort)
}

languages=$(sed -e 's/#.*//' po/LINGUAS)

if [ "${1-}" = --check ]; then
    template=$(mktemp)
    trap 'rm -f "$template"' EXIT
    extract "$template"
    # A template names no charset; msgcmp warns unless it is told one.
    sed -i 's/charset=CHARSET/charset=UTF-8/' "$template"
    status=0
    for language in $languages; do
        # Untranslated and fuzzy entries count as missing.
        msgcmp "po/$language.po" "$template" || status=1
    done
    [ $status -eq 0 ] || echo "Run sh tools/update-po.sh and translate what is missing." >&2
    exit $status
fi

extract "po/$domain.pot"
for language in $languages; do
    if [ -f "po/$language.po" ]; then
        msgmerge --quiet --update --backup=none --previous "po/$language.po" "po/$domain.pot"
    else
        msginit --no-translator --locale="$language" --input="po/$domain.pot" --output-file="po/$language.po"
    fi
    printf '%s: ' "$language" >&2
    msgfmt --check --statistics --output-file=/dev/null "po/$language.po"
done
