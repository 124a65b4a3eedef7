// A structure plug-in for the tests: packages of "Test/Overriding" are
// installed and upgraded by jobs of the structure's own, which refuse them
// with a text that says whose job it was.

#include <trove/package.h>
#include <trove/packagestructure.h>

#include <vcoreaddons/vjob.h>
#include <vcoreaddons/vpluginfactory.h>

#include <QTimer>

namespace
{
class RefusingJob : public VJob
{
    Q_OBJECT
public:
    explicit RefusingJob(const QString &what)
    {
        QTimer::singleShot(0, this, [this, what] {
            setError(UserDefinedError + 1);
            setErrorText(QStringLiteral("the structure's own %1 refuses it").arg(what));
            emitResult();
        });
    }
};
} // namespace

class OverridingStructure : public Trove::PackageStructure
{
    Q_OBJECT
public:
    OverridingStructure(QObject *parent, const QVariantList &args)
        : Trove::PackageStructure(parent, args)
    {
    }

    void initPackage(Trove::Package *package) override
    {
        package->setDefaultPackageRoot(QStringLiteral("test/overriding/"));
    }

    VJob *install(Trove::Package *, const QString &, const QString &) override
    {
        return new RefusingJob(QStringLiteral("install"));
    }

    VJob *replace(Trove::Package *, const QString &, const QString &) override
    {
        return new RefusingJob(QStringLiteral("replace"));
    }
};

V_PLUGIN_FACTORY_WITH_JSON(
    overridingstructure_factory, "overridingstructure.json", registerPlugin<OverridingStructure>();)

#include "overridingstructure.moc"
