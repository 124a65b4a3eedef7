// The dependency handler for URLs of the scheme "probe". It installs nothing:
// it tells the installer, through its exit code, whether the dependency named
// by the URL's host is available, so that dependency handling can be tried out
// and tested end to end.

#include <QCoreApplication>
#include <QDebug>
#include <QUrl>

int main(int argc, char **argv)
{
    const QCoreApplication app(argc, argv);

    // Without an argument the last one is the program's own path, which has no
    // host and so is reported as a wrongly formatted URI.
    const QUrl url(QCoreApplication::arguments().constLast(), QUrl::TolerantMode);
    const QString componentName = url.host(QUrl::FullyDecoded);

    if (componentName.isEmpty()) {
        qWarning() << "wrongly formatted URI" << url;
        return 1;
    }
    if (componentName == QLatin1String("invaliddep")) {
        qWarning() << "package asked to install invalid dep, bailing out";
        return 1;
    }
    if (componentName.startsWith(QLatin1String("validdep"))) {
        qWarning() << "asked to install valid dep, success!";
        return 0;
    }
    qWarning() << "Assuming provided package is not available";
    return 1;
}
