// What a screen reader reads of the window, over the desktop's accessibility
// bus (AT-SPI), as an assistive program would: the demo runs in an X server
// with accessibility on, and this test walks its tree from the registry.
// Run through dbus-run-session and xvfb-run; without them it is skipped.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QProcess>
#include <QtTest>

namespace {

// An accessible object: the bus name of its program and its path there.
struct SObjectRef {
    QString service;
    QDBusObjectPath path;
};

// Marshals the reference as one structure of string and object path, the form AT-SPI uses. The
// order must match the reading operator below.
QDBusArgument& operator<<(QDBusArgument& argument, const SObjectRef& ref)
{
    argument.beginStructure();
    argument << ref.service << ref.path;
    argument.endStructure();
    return argument;
}

// Used for each element of the array that GetChildren returns.
const QDBusArgument& operator>>(const QDBusArgument& argument, SObjectRef& ref)
{
    argument.beginStructure();
    argument >> ref.service >> ref.path;
    argument.endStructure();
    return argument;
}

// A reading of one accessible at one moment. A failed call leaves its string empty; ref is kept to
// ask the live object for more, such as its value or extents.
struct SNode {
    QString name;
    QString role;
    QString description;
    SObjectRef ref;
};

const QString ACCESSIBLE = QStringLiteral("org.a11y.atspi.Accessible");

} // namespace

// Stands at global scope because the macro specialises a Qt template, which cannot be done inside
// the unnamed namespace.
Q_DECLARE_METATYPE(SObjectRef)

class ScreenReaderTest : public QObject {
    Q_OBJECT

private:
    // Assigned in initTestCase(): the accessibility bus is separate from the session bus, and its
    // address has to be asked for first.
    QDBusConnection m_bus{QString()};
    QProcess m_demo;

    // Get wraps its answer in a variant, which is unwrapped here. An error, or no answer within 5
    // seconds, gives an invalid QVariant.
    QVariant Property(const SObjectRef& ref, const QString& interface, const QString& name)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            ref.service, ref.path.path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        call << interface << name;
        const QDBusReply<QDBusVariant> reply = m_bus.call(call, QDBus::Block, 5000);
        return reply.isValid() ? reply.value().variant() : QVariant();
    }

    // A failed call looks the same as an object without children, so a walk simply goes on past
    // it.
    QList<SObjectRef> Children(const SObjectRef& ref)
    {
        const QDBusMessage call
            = QDBusMessage::createMethodCall(ref.service, ref.path.path(), ACCESSIBLE, QStringLiteral("GetChildren"));
        const QDBusReply<QList<SObjectRef>> reply = m_bus.call(call, QDBus::Block, 5000);
        return reply.isValid() ? reply.value() : QList<SObjectRef>();
    }

    // The role comes from a method and the two texts from properties, so each node costs three
    // blocking calls.
    SNode Node(const SObjectRef& ref)
    {
        const QDBusMessage call
            = QDBusMessage::createMethodCall(ref.service, ref.path.path(), ACCESSIBLE, QStringLiteral("GetRoleName"));
        const QDBusReply<QString> role = m_bus.call(call, QDBus::Block, 5000);
        return {Property(ref, ACCESSIBLE, QStringLiteral("Name")).toString(), role.isValid() ? role.value() : QString(),
                Property(ref, ACCESSIBLE, QStringLiteral("Description")).toString(), ref};
    }

    // The demo's application object under the registry's root, once it has
    // registered (by the program's name or the demo's file name); an empty
    // service when it has not.
    SObjectRef FindDemo()
    {
        const SObjectRef root{QStringLiteral("org.a11y.atspi.Registry"),
                              QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))};
        // The prefix also accepts a longer file name that begins with the program's name; the test
        // itself then asks for the exact name.
        for (const SObjectRef& application : Children(root))
            if (Node(application).name.startsWith(QLatin1String("QuarnForVxUpdateOnly")))
                return application;
        return {};
    }

    // Lists a parent before its children. The application is depth 0 and nothing below depth 4 is
    // read, so at most five levels cost bus calls.
    void Walk(const SObjectRef& ref, QList<SNode>& nodes, int depth)
    {
        nodes << Node(ref);
        if (depth < 4)
            for (const SObjectRef& child : Children(ref))
                Walk(child, nodes, depth + 1);
    }

    QList<SNode> Tree(const SObjectRef& application)
    {
        QList<SNode> nodes;
        Walk(application, nodes, 0);
        return nodes;
    }

    // Returns the first match in the order of the walk, or nullptr. The pointer leads into the
    // given list and is valid only while that list lives unchanged.
    static const SNode* Named(const QList<SNode>& nodes, const QString& name)
    {
        for (const SNode& node : nodes)
            if (node.name == name)
                return &node;
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        // Must come before the first call that carries these types; the list needs a registration
        // of its own for GetChildren.
        qDBusRegisterMetaType<SObjectRef>();
        qDBusRegisterMetaType<QList<SObjectRef>>();
        // This service on the session bus only hands out the accessibility bus's address. Without
        // an answer the whole suite is skipped.
        QDBusInterface launcher(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                QStringLiteral("org.a11y.Bus"), QDBusConnection::sessionBus());
        const QDBusReply<QString> address = launcher.call(QStringLiteral("GetAddress"));
        if (!address.isValid())
            QSKIP("no accessibility bus on this session bus");
        m_bus = QDBusConnection::connectToBus(address.value(), QStringLiteral("a11y"));
        QVERIFY(m_bus.isConnected());

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Makes Qt export its accessibility tree even when the desktop reports no assistive
        // program.
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        // Overrides a platform inherited from the test run, such as offscreen, so that the demo
        // opens its window in the X server.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_demo.setProcessEnvironment(environment);
        m_demo.setProcessChannelMode(QProcess::ForwardedChannels);
        m_demo.start(QStringLiteral(QUARN_DEMO), {});
        QVERIFY(m_demo.waitForStarted());
    }

    void cleanupTestCase()
    {
        // The demo is asked to end first and killed only if it is still running after 5 seconds.
        m_demo.terminate();
        if (!m_demo.waitForFinished(5000))
            m_demo.kill();
    }

    void WindowReadsAsTheUserSeesIt()
    {
        SObjectRef demo;
        // The comma expression searches again at each try, so demo holds the latest result when
        // the wait ends.
        QTRY_VERIFY_WITH_TIMEOUT((demo = FindDemo(), !demo.service.isEmpty()), 20000);
        // The demo names itself as the program does; its message boxes carry
        // that name as their caption.
        QCOMPARE(Node(demo).name, QStringLiteral("QuarnForVxUpdateOnly"));
        // Refilled at each try until the USB lamp reads connected; the pointers taken below lead
        // into the last tree read.
        QList<SNode> nodes;
        // The emulated box is plugged in about a second after the start.
        QTRY_VERIFY_WITH_TIMEOUT((nodes = Tree(demo), Named(nodes, QStringLiteral("USB Connection: connected"))),
                                 20000);

        const SNode* window = Named(nodes, QStringLiteral("Quarn Tarnvale Link V2.7"));
        QVERIFY(window);
        QCOMPARE(window->role, QStringLiteral("dialog"));

        const SNode* bar = Named(nodes, QStringLiteral("Progress"));
        QVERIFY(bar);
        QCOMPARE(bar->role, QStringLiteral("progress bar"));
        QCOMPARE(Property(bar->ref, QStringLiteral("org.a11y.atspi.Value"), QStringLiteral("CurrentValue")).toDouble(),
                 0.0);
        QCOMPARE(Property(bar->ref, QStringLiteral("org.a11y.atspi.Value"), QStringLiteral("MaximumValue")).toDouble(),
                 100.0);

        // A lamp's state is part of its name, so the whole text must match. No target has been
        // chosen yet, so only USB reads connected.
        for (const char* lamp :
             {"USB Connection: connected", "Program Box Connection: not connected", "ESC Connection: not connected"}) {
            const SNode* node = Named(nodes, QString::fromLatin1(lamp));
            QVERIFY2(node, lamp);
            QCOMPARE(node->role, QStringLiteral("label"));
        }

        for (const char* control : {"REPAIR MODE", "PROGRAM BOX", "ESC", "SELECT", "Minimise", "Close"}) {
            const SNode* node = Named(nodes, QString::fromLatin1(control));
            QVERIFY2(node, control);
            // A description of ten characters or fewer does not pass.
            QVERIFY2(node->description.size() > 10, control);
        }
        // REPAIR MODE and the target buttons are their whole 20x20 rectangles.
        for (const char* control : {"REPAIR MODE", "PROGRAM BOX", "ESC"}) {
            // Not null here: the loop above has already found these three names in the same list.
            const SNode* node = Named(nodes, QString::fromLatin1(control));
            QDBusMessage call = QDBusMessage::createMethodCall(node->ref.service, node->ref.path.path(),
                                                               QStringLiteral("org.a11y.atspi.Component"),
                                                               QStringLiteral("GetExtents"));
            // Zero asks for screen coordinates. Only the size is compared, so the window's place
            // does not matter.
            call << quint32(0);
            const QDBusReply<QRect> extents = m_bus.call(call, QDBus::Block, 5000);
            QVERIFY2(extents.isValid(), control);
            QCOMPARE(extents.value().size(), QSize(20, 20));
        }
        // The version field is named before it shows a version.
        QVERIFY(Named(nodes, QStringLiteral("FIRMWARE VERSION")));
        QCOMPARE(Named(nodes, QStringLiteral("PROGRAM BOX"))->role, QStringLiteral("radio button"));
        QCOMPARE(Named(nodes, QStringLiteral("REPAIR MODE"))->role, QStringLiteral("check box"));
    }
};

// No GUI application is needed: the window belongs to the demo's process, and this one only talks
// over D-Bus.
QTEST_GUILESS_MAIN(ScreenReaderTest)
#include "ScreenReaderTest.moc"
