// The clipboard of a Wayland session through the desktop portal, against a stand-in portal on a
// private session bus (with-services.sh dbus) whose clipboard plays the Wayland clients' side.
#include "platform/WaylandClipboard.h"
#include "support/Await.h"
#include "support/DesktopFakes.h"
#include "support/FakeRemoteDesktop.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>

using namespace voxtell;
using voxtell::test::FakeClipboard;
using voxtell::test::FakePortal;
using voxtell::test::FakeRemoteDesktop;
using voxtell::test::waitUntil;
using Consent = WaylandRemoteDesktop::Consent;

namespace {

const QByteArray kPng("\x89PNG\r\n\x1a\n", 8);

class WaylandClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run through with-services.sh dbus";
        ASSERT_TRUE(fake.ok());
        rd.start();
        ASSERT_TRUE(waitUntil([&] { return rd.consent() == Consent::notAsked; }));
    }
    void grant() {
        rd.ask();
        ASSERT_TRUE(waitUntil([&] { return rd.consent() == Consent::granted; }));
    }
    // Whether the text set last reaches the other programs, as the clipboard tells it.
    std::optional<bool> handoff() {
        std::optional<bool> answer;
        QObject context;
        clipboard.whenOwnTextHandedOff(&context, [&answer](bool h) { answer = h; });
        EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }));
        return answer;
    }
    ClipboardSnapshot readSnapshot() {
        std::optional<ClipboardSnapshot> snapshot;
        QObject context;
        clipboard.readSnapshot(&context, [&snapshot](ClipboardSnapshot s) { snapshot = std::move(s); });
        EXPECT_TRUE(waitUntil([&] { return snapshot.has_value(); }));
        return snapshot.value_or(ClipboardSnapshot{});
    }

    FakePortal fake;
    FakeRemoteDesktop desktop{fake};
    WaylandPortal portal;
    WaylandRemoteDesktop rd{portal, voxtell::test::freshFolder("clip") + "/token"};
    FakeClipboard xwayland;
    // This process owns XWayland's clipboard while it holds what we put there.
    WaylandClipboard clipboard{
        portal, rd, xwayland, {.handoffWait_ms = voxtell::test::scaled(300), .ownsFallback = [this] { return xwayland.own; }}};
};

TEST_F(WaylandClipboardTest, OurTextIsUtf8UnderEveryTextTypeOnceTheDesktopConfirmsIt) {
    grant();
    clipboard.setText(QStringLiteral("Привет, мир"));
    ASSERT_TRUE(clipboard.confirmsHandoff());
    EXPECT_EQ(handoff(), true);
    EXPECT_TRUE(clipboard.holdsOwnText());
    EXPECT_FALSE(clipboard.ownTextFetched());
    EXPECT_EQ(desktop.offered(), WaylandClipboard::textTypes());
    for (const QString& type : WaylandClipboard::textTypes())
        EXPECT_EQ(desktop.paste(type), QStringLiteral("Привет, мир").toUtf8()) << type.toStdString();
    // A client asked for it: the paste has landed.
    EXPECT_TRUE(clipboard.ownTextFetched());
    EXPECT_FALSE(desktop.paste("image/png"));
    EXPECT_TRUE(xwayland.items.isEmpty()) << "XWayland's clipboard is left to the compositor";

    // Another program copies: the text is no longer ours.
    const quint64 before = clipboard.changeCount();
    desktop.copyByOther({{"text/plain;charset=utf-8", "чужое"}});
    ASSERT_TRUE(waitUntil([&] { return clipboard.changeCount() > before; }));
    EXPECT_FALSE(clipboard.holdsOwnText());
}

// Our text that the desktop refuses, or does not confirm in time, is on no clipboard of its own:
// it goes to XWayland's, which the compositor passes on to Wayland clients, so that the user can
// paste it by hand; no handoff is claimed.
TEST_F(WaylandClipboardTest, ATextTheDesktopDoesNotTakeGoesToXWaylandsClipboard) {
    grant();
    for (const bool refused : {false, true}) {
        desktop.confirmSelections = false;
        desktop.refuseSelections = refused;
        xwayland.items.clear();
        const QString text = refused ? QStringLiteral("отказано") : QStringLiteral("не подтверждено");
        clipboard.setText(text);
        EXPECT_EQ(handoff(), false) << refused;
        EXPECT_EQ(xwayland.text(), text) << refused;
        EXPECT_TRUE(clipboard.holdsOwnText()) << refused;
    }
}

// Each text's handoff is its own: a text set while another waits does not answer for it (the
// first hears that it will not be handed off), and it is the one the desktop then takes.
TEST_F(WaylandClipboardTest, EachTextsHandoffIsItsOwn) {
    desktop.dialog = FakeRemoteDesktop::Dialog::hold;
    rd.ask();
    ASSERT_TRUE(waitUntil([&] { return desktop.dialogs() == 1; }));
    std::optional<bool> first, second;
    clipboard.setText(QStringLiteral("первый"));
    clipboard.whenOwnTextHandedOff(&clipboard, [&first](bool h) { first = h; });
    clipboard.setText(QStringLiteral("второй"));
    clipboard.whenOwnTextHandedOff(&clipboard, [&second](bool h) { second = h; });
    ASSERT_TRUE(waitUntil([&] { return first.has_value(); }));
    EXPECT_FALSE(*first);
    EXPECT_FALSE(second);
    desktop.answer(true);
    ASSERT_TRUE(waitUntil([&] { return second.has_value(); }));
    EXPECT_TRUE(*second);
    EXPECT_FALSE(*first);
    EXPECT_EQ(desktop.paste("text/plain"), QStringLiteral("второй").toUtf8());
}

// Each type of the user's clipboard is read in a time of its own: types the desktop names but
// never gives (each refusal asked again, 375 ms in all) cost the others nothing, and X11's
// targets that describe the clipboard rather than hold it are not read at all.
TEST_F(WaylandClipboardTest, EachTypeIsReadInATimeOfItsOwn) {
    const int wait = voxtell::test::scaled(500);
    WaylandClipboard reader(portal, rd, xwayland, {.readWait_ms = wait});
    grant();
    const QMap<QString, QByteArray> content{{"text/plain;charset=utf-8", QStringLiteral("старое").toUtf8()},
                                            {"text/html", "<b>old</b>"},
                                            {"image/png", kPng}};
    QMap<QString, QByteArray> copy = content;
    copy.insert("TARGETS", {});
    copy.insert("TIMESTAMP", {});
    // Named before the content, and more than one time's worth of asking again.
    for (int i = 0; i < wait / 375 + 2; ++i) {
        const QString type = QStringLiteral("application/x-refused-%1").arg(i);
        copy.insert(type, "x");
        desktop.unreadable << type;
    }
    desktop.copyByOther(copy);
    ASSERT_TRUE(waitUntil([&] { return reader.changeCount() > 0; }));
    std::optional<ClipboardSnapshot> snapshot;
    reader.readSnapshot(&reader, [&snapshot](ClipboardSnapshot s) { snapshot = std::move(s); });
    ASSERT_TRUE(waitUntil([&] { return snapshot.has_value(); }, 30'000));
    EXPECT_EQ(*snapshot, ClipboardSnapshot{content});
    for (const FakePortal::Call& call : fake.callsOf(FakeRemoteDesktop::kClipboard, QStringLiteral("SelectionRead")))
        EXPECT_FALSE(call.args.value(1).toString().startsWith(u'T')) << call.args.value(1).toString().toStdString();
}

TEST_F(WaylandClipboardTest, TheOldContentIsReadAndPutBackAsWaylandClientsSeeIt) {
    grant();
    // As GNOME: each type is read after the last is finished, and an X11 owner's TIMESTAMP,
    // named first, never reads.
    desktop.readsOneAtATime = true;
    desktop.unreadable = {"TIMESTAMP"};
    const QMap<QString, QByteArray> old{{"text/plain;charset=utf-8", "старое"}, {"image/png", kPng}};
    desktop.copyByOther({{"TIMESTAMP", {}}, {"text/plain;charset=utf-8", "старое"}, {"image/png", kPng}});
    ASSERT_TRUE(waitUntil([&] { return clipboard.changeCount() > 0; }));
    const ClipboardSnapshot before = readSnapshot();
    ASSERT_EQ(before, ClipboardSnapshot{old});

    clipboard.setText(QStringLiteral("новое"));
    ASSERT_EQ(handoff(), true);
    // While ours is there, the snapshot is our offer, read without asking anyone.
    EXPECT_EQ(readSnapshot().value(0).value("text/plain"), QStringLiteral("новое").toUtf8());

    clipboard.restore(before);
    ASSERT_TRUE(waitUntil([&] { return desktop.selectionsSet() == 2; }));
    EXPECT_EQ(desktop.paste("image/png"), kPng);
    EXPECT_EQ(desktop.paste("text/plain;charset=utf-8"), QStringLiteral("старое").toUtf8());
    EXPECT_FALSE(clipboard.holdsOwnText()) << "a restore is not our text";
}

// The portal restarts while the user's content we put back is on the desktop's clipboard through
// the session: the clipboard goes with the portal, and the content is offered again through the
// session restored from the next one, unless the user copied something meanwhile, which stays:
// a copy XWayland's clipboard saw, or one made in a Wayland window, which only the desktop's own
// holds (KWin's XWayland does not learn of it while a Wayland window has the front).
TEST_F(WaylandClipboardTest, TheContentPutBackIsOfferedAgainOnceThePortalIsBack) {
    grant();
    const QMap<QString, QByteArray> old{{"text/plain;charset=utf-8", QStringLiteral("старое").toUtf8()},
                                        {"image/png", kPng}};
    const QMap<QString, QByteArray> mine{{"text/plain;charset=utf-8", QStringLiteral("скопировал сам").toUtf8()}};
    enum class Copy { none, seenByXWayland, inAWaylandWindow };
    for (const Copy copy : {Copy::none, Copy::seenByXWayland, Copy::inAWaylandWindow}) {
        SCOPED_TRACE(copy == Copy::none ? "nothing copied meanwhile"
                     : copy == Copy::seenByXWayland ? "a copy XWayland saw"
                                                    : "a copy in a Wayland window");
        const quint64 changes = clipboard.changeCount();
        desktop.copyByOther(old);
        ASSERT_TRUE(waitUntil([&] { return clipboard.changeCount() > changes; }));
        const ClipboardSnapshot before = readSnapshot();
        clipboard.setText(QStringLiteral("новое"));
        ASSERT_EQ(handoff(), true);
        clipboard.restore(before);
        ASSERT_TRUE(waitUntil([&] { return desktop.paste("image/png") == kPng; }));

        desktop.holdRestores = true;
        const auto starts = [&] { return fake.callsOf(FakeRemoteDesktop::kRemoteDesktop, "Start").size(); };
        const auto asked = starts();
        ASSERT_TRUE(fake.restart());
        ASSERT_TRUE(waitUntil([&] { return starts() > asked; }));
        if (copy == Copy::seenByXWayland) xwayland.replaceWith({{"text/plain", QStringLiteral("скопировал сам").toUtf8()}});
        if (copy != Copy::none) desktop.copyByOther(mine);
        const int set = desktop.selectionsSet();
        desktop.releaseRestores();
        ASSERT_TRUE(waitUntil([&] { return rd.consent() == Consent::granted; }));
        if (copy != Copy::none) {
            EXPECT_FALSE(waitUntil([&] { return desktop.selectionsSet() > set; }, 500));
            EXPECT_EQ(desktop.paste("text/plain;charset=utf-8"), QStringLiteral("скопировал сам").toUtf8());
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return desktop.selectionsSet() > set; }));
        EXPECT_EQ(desktop.paste("image/png"), kPng);
        EXPECT_EQ(desktop.paste("text/plain;charset=utf-8"), QStringLiteral("старое").toUtf8());
        EXPECT_FALSE(clipboard.holdsOwnText());
    }
}

// A desktop that names the clipboard's types only when it changes (GNOME's, since the session
// started): the text types are read through it, and the other types from XWayland's view;
// where it has none of them, XWayland's view is taken, whose text comes as text/plain alone and
// goes back in UTF-8 under every text type.
TEST_F(WaylandClipboardTest, TypesNotNamedYetAreReadAsText) {
    desktop.copyByOther(
        {{"text/plain;charset=utf-8", "до сеанса"}, {"text/html", "<b>до сеанса</b>"}});  // no session hears it
    xwayland.items = {ClipboardItem{{"text/plain", QStringLiteral("сквозь X11").toUtf8()},
                                    {"text/html", QStringLiteral("<b>до сеанса</b>").toUtf8()}}};
    grant();
    const ClipboardItem before{{"text/plain;charset=utf-8", QStringLiteral("до сеанса").toUtf8()},
                               {"text/html", QStringLiteral("<b>до сеанса</b>").toUtf8()}};
    EXPECT_EQ(readSnapshot(), ClipboardSnapshot{before}) << "the rich form of a copy made before the session";

    desktop.copyByOther({{"image/png", kPng}});
    xwayland.items = {ClipboardItem{{"text/plain", QStringLiteral("сквозь X11").toUtf8()}}};
    WaylandRemoteDesktop fresh(portal, voxtell::test::freshFolder("clip2") + "/token");
    WaylandClipboard other(portal, fresh, xwayland, {});
    fresh.start();
    fresh.ask();
    ASSERT_TRUE(waitUntil([&] { return fresh.consent() == Consent::granted; }));
    ASSERT_TRUE(voxtell::test::runQueued());
    std::optional<ClipboardSnapshot> viaX11;
    other.readSnapshot(&other, [&viaX11](ClipboardSnapshot s) { viaX11 = s; });
    ASSERT_TRUE(waitUntil([&] { return viaX11.has_value(); }));
    EXPECT_EQ(*viaX11, xwayland.items);
    other.restore(*viaX11);
    ASSERT_TRUE(waitUntil([&] { return desktop.offered().size() == WaylandClipboard::textTypes().size(); }));
    EXPECT_EQ(desktop.paste("STRING"), QStringLiteral("сквозь X11").toUtf8());
}

// Meanwhile the text is on XWayland's clipboard, where the user can paste it by hand (the
// compositor passes it on to Wayland clients); once the desktop has agreed it is offered through
// the session, unless the user copied something else meanwhile, which stays: a copy XWayland's
// clipboard saw, or one made in a Wayland window, which only the desktop's own clipboard holds
// (KWin's XWayland does not learn of it while a Wayland window has the front). Our text is then
// on no clipboard, and the copy is what a read gives. The owner the desktop names as the
// session starts (as GNOME does, while our offer goes out) is who held the clipboard before, not
// a copy made since.
TEST_F(WaylandClipboardTest, ATextSetWhileTheDesktopAsksWaitsForTheAnswer) {
    desktop.announcesOwnerAtStart = true;
    desktop.copyByOther({{"text/plain;charset=utf-8", "до сеанса"}});
    const QString waiting = QStringLiteral("ждёт ответа");
    const QMap<QString, QByteArray> mine{{"text/plain;charset=utf-8", QStringLiteral("скопировал сам").toUtf8()},
                                         {"text/html", "<i>mine</i>"}};
    enum class Copy { none, seenByXWayland, inAWaylandWindow };
    const struct {
        const char* name;
        bool grant;
        Copy copy;
    } rows[] = {{"granted", true, Copy::none},
                {"refused", false, Copy::none},
                {"granted after a copy XWayland saw", true, Copy::seenByXWayland},
                {"granted after a copy in a Wayland window", true, Copy::inAWaylandWindow}};
    for (const auto& r : rows) {
        desktop.dialog = FakeRemoteDesktop::Dialog::hold;
        const int shown = desktop.dialogs();
        const int set = desktop.selectionsSet();
        rd.ask();
        ASSERT_TRUE(waitUntil([&] { return desktop.dialogs() > shown; }));
        ASSERT_EQ(rd.consent(), Consent::asking);
        xwayland.items.clear();
        clipboard.setText(waiting);
        desktop.copyByOther({{"text/plain;charset=utf-8", waiting.toUtf8()}, {"UTF8_STRING", waiting.toUtf8()}});
        EXPECT_TRUE(clipboard.confirmsHandoff());
        EXPECT_EQ(xwayland.text(), waiting) << r.name;
        EXPECT_TRUE(clipboard.holdsOwnText()) << r.name;
        std::optional<bool> answer;
        clipboard.whenOwnTextHandedOff(&clipboard, [&answer](bool h) { answer = h; });
        ASSERT_TRUE(voxtell::test::runQueued());
        EXPECT_FALSE(answer) << "nothing is known before the user answers";
        if (r.copy == Copy::seenByXWayland) xwayland.replaceWith({{"text/plain", "скопировал сам"}});
        if (r.copy != Copy::none) desktop.copyByOther(mine);

        desktop.answer(r.grant);
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
        const bool copied = r.copy != Copy::none;
        EXPECT_EQ(*answer, r.grant && !copied) << r.name;
        EXPECT_EQ(desktop.selectionsSet(), set + (r.grant && !copied ? 1 : 0)) << r.name;
        EXPECT_EQ(xwayland.text(), r.copy == Copy::seenByXWayland ? QStringLiteral("скопировал сам") : waiting)
            << r.name;
        if (r.grant) {
            EXPECT_EQ(clipboard.holdsOwnText(), !copied) << r.name;
            EXPECT_EQ(desktop.paste("text/plain;charset=utf-8"),
                      copied ? mine.value("text/plain;charset=utf-8") : waiting.toUtf8())
                << r.name;
            if (copied) {
                EXPECT_EQ(readSnapshot().value(0).value("text/plain;charset=utf-8"),
                          mine.value("text/plain;charset=utf-8"))
                    << r.name;
            }
            desktop.revoke();
            ASSERT_TRUE(waitUntil([&] { return rd.consent() == Consent::revoked; }));
        } else {
            EXPECT_FALSE(clipboard.confirmsHandoff());
        }
    }
}

// A portal whose session has no clipboard: the keys go through the desktop, but nothing can
// tell when Wayland programs see the text, so no paste key may count on it.
TEST(PortalClipboardWithoutTheSessionsClipboard, HandsNothingOff) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    FakePortal fake;
    ASSERT_TRUE(fake.ok());
    FakeRemoteDesktop desktop(fake, 2, false);
    WaylandPortal portal;
    WaylandRemoteDesktop rd(portal, voxtell::test::freshFolder("noclip") + "/token");
    FakeClipboard xwayland;
    WaylandClipboard clipboard(portal, rd, xwayland, {});
    rd.start();
    rd.ask();
    ASSERT_TRUE(waitUntil([&] { return rd.consent() == Consent::granted; }));
    EXPECT_FALSE(rd.clipboardEnabled());
    ASSERT_TRUE(clipboard.confirmsHandoff());
    clipboard.setText(QStringLiteral("без буфера"));
    std::optional<bool> answer;
    clipboard.whenOwnTextHandedOff(&clipboard, [&answer](bool h) { answer = h; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
    EXPECT_EQ(xwayland.text(), QStringLiteral("без буфера")) << "it waits where the user can paste it";
}

// GNOME's compositor reads each clipboard it takes over; the desktops are named in a list.
TEST(WaylandClipboardDesktop, ReadsEachOfferOnGnome) {
    const struct {
        const char* desktop;
        bool reads;
    } rows[] = {{"GNOME", true}, {"ubuntu:GNOME", true}, {"gnome", true}, {"KDE", false},
                {"GNOME-Flashback:Unity", false}, {"", false}};
    for (const auto& row : rows)
        EXPECT_EQ(WaylandClipboard::readsEachOffer(QLatin1String(row.desktop)), row.reads) << row.desktop;
}

TEST_F(WaylandClipboardTest, WithoutASessionItIsXWaylandsClipboard) {
    clipboard.setText(QStringLiteral("без согласия"));
    EXPECT_FALSE(clipboard.confirmsHandoff());
    EXPECT_EQ(xwayland.text(), QStringLiteral("без согласия"));
    EXPECT_TRUE(clipboard.holdsOwnText());
    EXPECT_EQ(desktop.selectionsSet(), 0);
}

}  // namespace
