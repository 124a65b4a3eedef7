/*
 * Checks how plug-ins are found by path or directory, how their records are read, and how a
 * factory turns a record into an object or into an error. initTestCase() sets up two library paths
 * with the same subdirectory, and the later lookups by relative name depend on it. The data
 * functions build paths, records and expected texts, and the test functions compare these with
 * what VPluginMetaData and VPluginFactory return. File plug-ins, a static plug-in, a library whose
 * root object is no factory and a plain text file stand for the different outcomes.
 */
#include "plugins/testpluginjob.h"

#include <vcoreaddons/vpluginfactory.h>
#include <vcoreaddons/vpluginmetadata.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace
{

// Has to stay above the two file names below: constants in one source file are initialised from
// top to bottom, and those are built from this one.
const QString s_pluginRoot = QStringLiteral(TEST_PLUGIN_ROOT);
const QString s_pluginDirectory = QStringLiteral("vcoreaddonstest");
const QString s_testPluginFile = s_pluginRoot + QStringLiteral("/vcoreaddonstest/vcoreaddons_testplugin.so");
const QString s_notAFactoryFile = s_pluginRoot + QStringLiteral("/vcoreaddonstest/vcoreaddons_notafactory.so");

// Returns the first static plug-in of the test directory. If there is none, value(0) gives a
// default-constructed record instead of reading past the end, and the isValid() check in
// instantiate() reports it.
VPluginMetaData staticPlugin()
{
    const QList<VPluginMetaData> plugins
        = VPluginMetaData::findPlugins(s_pluginDirectory, [](const VPluginMetaData &m) { return m.isStaticPlugin(); });
    return plugins.value(0);
}

// A failing check returns from this helper only, not from the test that called it, so call it as
// the last step of a test. It is a template because the result type differs with the class asked
// for.
template<typename T>
void checkFailure(
    const VPluginFactory::Result<T> &result, VPluginFactory::ResultErrorReason reason, const QString &textPattern)
{
    QVERIFY(!result.plugin);
    QCOMPARE(result.errorReason, reason);
    // match() searches anywhere in the text, so a pattern that must cover the whole message needs
    // its own ^ and $. On a mismatch the real text is printed.
    QVERIFY2(QRegularExpression(textPattern).match(result.errorText).hasMatch(), qPrintable(result.errorText));
    // No catalogue is installed for the tests: the translation is the text itself.
    QCOMPARE(result.errorString, result.errorText);
}

// Keeps the order and any duplicates, so comparing the result also checks sorting and the removal
// of repeated identifiers.
QStringList idsOf(const QList<VPluginMetaData> &plugins)
{
    QStringList ids;
    for (const VPluginMetaData &plugin : plugins) {
        ids.append(plugin.pluginId());
    }
    return ids;
}

} // namespace

class VPluginFactoryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void pluginByFile_data();
    void pluginByFile();
    void findPlugins();
    void findPluginsFilter_data();
    void findPluginsFilter();
    void instantiate_data();
    void instantiate();
    void errors_data();
    void errors();

private:
    // A second library path after the build's: a copy of the test plug-in
    // and a file that only looks like a plug-in.
    QTemporaryDir m_secondRoot;
    // Filled in by initTestCase(). QTest calls the data functions after that, so
    // pluginByFile_data() and errors_data() can put the path into their rows.
    QString m_notAPluginFile;
};

// If a check fails here, QTest skips the test functions, so none of them runs against a half-built
// second path.
void VPluginFactoryTest::initTestCase()
{
    QVERIFY(m_secondRoot.isValid());
    QVERIFY(QDir(m_secondRoot.path()).mkpath(s_pluginDirectory));
    const QString secondDir = m_secondRoot.filePath(s_pluginDirectory);
    // The copy carries the same identifier as the original, which is what the tests of shadowing
    // need.
    QVERIFY(QFile::copy(s_testPluginFile, secondDir + QStringLiteral("/vcoreaddons_testplugin.so")));
    m_notAPluginFile = secondDir + QStringLiteral("/notaplugin.so");
    QFile notAPlugin(m_notAPluginFile);
    QVERIFY(notAPlugin.open(QIODevice::WriteOnly));
    notAPlugin.write("not a shared object\n");
    // Flushes the text to disk before a loader looks at the file.
    notAPlugin.close();

    // The order counts: a relative name must resolve to the build's plug-in and not to the copy.
    // The call replaces the whole list, so plug-ins installed on the system stay out of the
    // results.
    QCoreApplication::setLibraryPaths({ s_pluginRoot, m_secondRoot.path() });
}

void VPluginFactoryTest::pluginByFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("valid");

    QTest::newRow("relative") << QStringLiteral("vcoreaddonstest/vcoreaddons_testplugin") << s_testPluginFile << true;
    QTest::newRow("relative with suffix")
        << QStringLiteral("vcoreaddonstest/vcoreaddons_testplugin.so") << s_testPluginFile << true;
    QTest::newRow("absolute") << s_pluginRoot + QStringLiteral("/vcoreaddonstest/vcoreaddons_testplugin")
                              << s_testPluginFile << true;
    // Nothing is found, so the file name is empty as well. The next row is also invalid but keeps
    // its file name, which tells "not found" from "found but unusable".
    QTest::newRow("missing") << QStringLiteral("vcoreaddonstest/missing") << QString() << false;
    // Found in the second library path, but without plug-in metadata.
    QTest::newRow("not a plug-in") << QStringLiteral("vcoreaddonstest/notaplugin") << m_notAPluginFile << false;
}

void VPluginFactoryTest::pluginByFile()
{
    QFETCH(QString, path);
    QFETCH(QString, fileName);
    QFETCH(bool, valid);

    const VPluginMetaData metaData(path);
    QCOMPARE(metaData.isValid(), valid);
    QCOMPARE(metaData.fileName(), fileName);
    // Validity was already compared with the row's expectation, so this condition cannot hide a
    // wrong result.
    if (metaData.isValid()) {
        QCOMPARE(metaData.metaDataFileName(), fileName);
        QCOMPARE(metaData.pluginId(), QStringLiteral("org.trove.testplugin"));
        QCOMPARE(metaData.name(), QStringLiteral("Test Plugin"));
        QCOMPARE(metaData.value(QStringLiteral("X-Test-Origin")), QStringLiteral("file"));
        QVERIFY(!metaData.isStaticPlugin());
    }
}

void VPluginFactoryTest::findPlugins()
{
    // The text file in the second path has no record and so is absent from the expected list. Of
    // the two libraries, vcoreaddons_notafactory.so sorts before vcoreaddons_testplugin.so.
    const QList<VPluginMetaData> plugins = VPluginMetaData::findPlugins(s_pluginDirectory);
    // Static plug-ins first, then files by name; the copy of the test plug-in
    // in the second library path has an identifier already seen.
    QCOMPARE(idsOf(plugins),
        (QStringList { QStringLiteral("org.trove.staticplugin"), QStringLiteral("org.trove.notafactory"),
            QStringLiteral("org.trove.testplugin") }));
    QVERIFY(plugins.at(0).isStaticPlugin());
    QCOMPARE(plugins.at(0).value(QStringLiteral("X-Test-Origin")), QStringLiteral("static"));
    // Shows which of the two files with the same identifier was kept: the one from the first
    // library path.
    QCOMPARE(plugins.at(2).fileName(), s_testPluginFile);

    // The static plug-in must not turn up under a directory name other than its own.
    QVERIFY(VPluginMetaData::findPlugins(QStringLiteral("elsewhere")).isEmpty());
}

void VPluginFactoryTest::findPluginsFilter_data()
{
    QTest::addColumn<QString>("fileNamePart");
    QTest::addColumn<QStringList>("ids");

    QTest::newRow("by file") << QStringLiteral("vcoreaddons_testplugin")
                             << QStringList { QStringLiteral("org.trove.testplugin") };
    // The copy in the second library path is shadowed, also when the filter
    // would refuse the first one.
    QTest::newRow("shadowed copy") << m_secondRoot.path() << QStringList();
}

// The filter looks for a part of the full path, so the second root's path accepts nothing but the
// copy. An empty result then means that the refused original still claimed the identifier.
void VPluginFactoryTest::findPluginsFilter()
{
    QFETCH(QString, fileNamePart);
    QFETCH(QStringList, ids);

    const QList<VPluginMetaData> plugins = VPluginMetaData::findPlugins(s_pluginDirectory,
        [fileNamePart](const VPluginMetaData &metaData) { return metaData.fileName().contains(fileNamePart); });
    QCOMPARE(idsOf(plugins), ids);
}

void VPluginFactoryTest::instantiate_data()
{
    QTest::addColumn<VPluginMetaData>("metaData");

    QTest::newRow("plug-in file") << VPluginMetaData(QStringLiteral("vcoreaddonstest/vcoreaddons_testplugin"));
    QTest::newRow("static plug-in") << staticPlugin();
}

void VPluginFactoryTest::instantiate()
{
    QFETCH(VPluginMetaData, metaData);
    QVERIFY(metaData.isValid());

    const VPluginFactory::Result<VPluginFactory> factory = VPluginFactory::loadFactory(metaData);
    QVERIFY(factory);
    QCOMPARE(factory.errorReason, VPluginFactory::NO_PLUGIN_ERROR);
    QCOMPARE(factory.plugin->metaData(), metaData);

    // The job becomes a child of this stack object and is deleted with it, also when a check below
    // returns early.
    QObject parent;
    // One argument, the whole record as a map. The job hands its arguments back through the "args"
    // property, which shows that they arrive unchanged.
    const QVariantList args { metaData.rawData().toVariantMap() };
    const VPluginFactory::Result<VJob> result = VPluginFactory::instantiatePlugin<VJob>(metaData, &parent, args);
    QVERIFY(result);
    QCOMPARE(result.errorReason, VPluginFactory::NO_PLUGIN_ERROR);
    QVERIFY(result.errorString.isEmpty());
    QCOMPARE(result.plugin->parent(), &parent);
    QCOMPARE(result.plugin->property("args").toList(), args);
    // The job was asked for as VJob; this checks the concrete class behind that pointer.
    QCOMPARE(result.plugin->metaObject()->className(), "TestPluginJob");
}

void VPluginFactoryTest::errors_data()
{
    QTest::addColumn<VPluginMetaData>("metaData");
    // The class to create is a template argument and cannot be a table value, so a flag picks one
    // of two calls in errors().
    QTest::addColumn<bool>("askForTimer");
    QTest::addColumn<VPluginFactory::ResultErrorReason>("reason");
    QTest::addColumn<QString>("text");

    // An identifier is enough to make a record valid, so the row that uses this one gets past the
    // record check and fails at loading.
    const QJsonObject record { { QStringLiteral("VPlugin"),
        QJsonObject { { QStringLiteral("Id"), QStringLiteral("fake") } } } };

    // A default record has no file name to insert, so the message ends in the blank after
    // "plugin".
    QTest::newRow("invalid record") << VPluginMetaData() << false << VPluginFactory::INVALID_PLUGIN
                                    << QStringLiteral("^Could not find plugin $");
    // The loader's own explanation follows the colon. The pattern only asks that it is not empty.
    QTest::newRow("not a plug-in file") << VPluginMetaData(record, m_notAPluginFile) << false
                                        << VPluginFactory::INVALID_PLUGIN
                                        << QStringLiteral("^Could not load plugin from ")
            + QRegularExpression::escape(m_notAPluginFile) + QStringLiteral(": .+");
    QTest::newRow("root object is no factory")
        << VPluginMetaData(QStringLiteral("vcoreaddonstest/vcoreaddons_notafactory")) << false
        << VPluginFactory::INVALID_FACTORY
        << QStringLiteral("^The plugin ") + QRegularExpression::escape(s_notAFactoryFile)
            + QStringLiteral(" does not provide a VPluginFactory$");
    QTest::newRow("class the factory cannot make")
        << VPluginMetaData(QStringLiteral("vcoreaddonstest/vcoreaddons_testplugin")) << true
        << VPluginFactory::INVALID_VPLUGINFACTORY_INSTANTIATION
        << QStringLiteral("^VPluginFactory could not create a QTimer instance from ")
            + QRegularExpression::escape(s_testPluginFile) + QLatin1Char('$');
}

void VPluginFactoryTest::errors()
{
    QFETCH(VPluginMetaData, metaData);
    QFETCH(bool, askForTimer);
    QFETCH(VPluginFactory::ResultErrorReason, reason);
    QFETCH(QString, text);

    if (askForTimer) {
        // Must come before the call that warns. QTest also fails the test if the announced warning
        // never appears.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("could not create a QTimer instance")));
        checkFailure(VPluginFactory::instantiatePlugin<QTimer>(metaData), reason, text);
    } else {
        checkFailure(VPluginFactory::instantiatePlugin<VJob>(metaData), reason, text);
    }
}

QTEST_GUILESS_MAIN(VPluginFactoryTest)

#include "tst_vpluginfactory.moc"
