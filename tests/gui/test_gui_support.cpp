// The shared window helpers: posting, message boxes, centring, close requests.
#include <atomic>
#include <memory>
#include <thread>

#include <QDir>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QMenu>
#include <QDialog>
#include <QFileDialog>
#include <QFrame>
#include <QIcon>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include "gui/posting.h"
#include "gui/prompts.h"
#include <QLineEdit>

#include "gui/paste_entry.h"
#include "gui/placement.h"
#include "gui/view_keys.h"
#include "gui/widgets.h"
#include "gui_testing.h"
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>
#endif

using namespace ombrivo;
using namespace ombrivo::testing;

#ifdef _WIN32
namespace {
// The account's Documents folder as the shell knows it; empty when it has none.
fs::path known_documents_folder() {
    PWSTR path = nullptr;
    fs::path folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &path))) folder = fs::path(std::wstring(path));
    CoTaskMemFree(path);
    return folder;
}
}  // namespace
#endif

// Stands in for the user's web browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QStringList opened;
public slots:
    void open(const QUrl& url) { opened << url.toString(); }
};

class TestGuiSupport : public QObject {
    Q_OBJECT

private slots:
    void centring_rounds_halves_down_data() {
        QTest::addColumn<QRect>("owner");
        QTest::addColumn<QSize>("dialog");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("even") << QRect(100, 50, 500, 680) << QSize(300, 200) << QPoint(200, 290);
        QTest::newRow("odd halves") << QRect(101, 51, 501, 681) << QSize(300, 200) << QPoint(201, 291);
        QTest::newRow("dialog larger, odd") << QRect(100, 100, 500, 680) << QSize(650, 761)
                                            << QPoint(25, 59);
        QTest::newRow("same size") << QRect(0, 0, 10, 10) << QSize(10, 10) << QPoint(0, 0);
    }
    void centring_rounds_halves_down() {
        QFETCH(QRect, owner);
        QFETCH(QSize, dialog);
        QFETCH(QPoint, expected);
        QCOMPARE(centred_position(owner, dialog), expected);
    }

    // The log window beside the main window: right of it, else left of it,
    // else narrower on the side with more room, and over it only on a
    // screen with no room beside it at all.
    void beside_the_owner_and_never_over_it_while_there_is_room() {
        struct Case {
            const char* what;
            QRect owner;      // frame
            QRect available;
            QPoint at;
            int width;
        };
        const QSize log(708, 536);
        const Case cases[] = {
            {"room on the right", QRect(100, 50, 508, 716), QRect(0, 0, 1920, 1040), {618, 50}, 708},
            {"only on the left", QRect(1100, 50, 508, 716), QRect(0, 0, 1920, 1040), {382, 50}, 708},
            {"laptop, owner near the middle: the right, narrower", QRect(425, 20, 508, 716), QRect(0, 0, 1366, 728),
             {943, 20}, 423},
            {"laptop, owner to the right: the left, narrower", QRect(700, 20, 508, 716), QRect(0, 0, 1366, 728),
             {0, 20}, 690},
            {"low on the screen: top edge raised", QRect(100, 600, 508, 300), QRect(0, 0, 1920, 1040), {618, 504}, 708},
            {"no room on either side: over it, on screen", QRect(200, 0, 1000, 700), QRect(0, 0, 1366, 728),
             {658, 0}, 708},
        };
        for (const Case& c : cases) {
            const BesidePlace p = place_beside(c.owner, log, c.available, 10, 368);
            QVERIFY2(p.frame_top_left == c.at && p.frame_width == c.width,
                     qPrintable(QString("%1: %2,%3 width %4").arg(c.what).arg(p.frame_top_left.x())
                                    .arg(p.frame_top_left.y()).arg(p.frame_width)));
            const QRect placed(p.frame_top_left, QSize(p.frame_width, log.height()));
            QVERIFY2(c.available.contains(placed), c.what);
        }
    }

    void posts_run_in_order_on_the_gui_thread() {
        QWidget window;
        std::vector<int> order;
        const auto gui = QThread::currentThread();
        std::atomic<bool> wrong_thread{false};
        std::thread worker([&] {
            for (int i = 0; i < 50; ++i) {
                post_to(&window, [&, i] {
                    if (QThread::currentThread() != gui) wrong_thread = true;
                    order.push_back(i);
                });
            }
        });
        worker.join();
        QVERIFY(order.empty());  // nothing runs before the event loop does
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), size_t(50), 60000);
        QVERIFY(!wrong_thread);
        for (int i = 0; i < 50; ++i) QCOMPARE(order[i], i);
    }

    // A worker posts its result and drops the last copy of the poster while the
    // GUI thread is busy; whatever pumps events next, deferred deletions
    // first included, the result still arrives.
    void a_poster_dropped_by_its_worker_still_delivers_what_it_posted() {
        QWidget window;
        bool delivered = false;
        auto poster = std::make_unique<WindowPoster>(&window);
        std::thread worker([poster = std::move(poster), &delivered]() mutable {
            (*poster)([&delivered] { delivered = true; });
            poster.reset();  // the last copy goes here, on the worker thread
        });
        worker.join();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_VERIFY_WITH_TIMEOUT(delivered, 10000);
    }

    void a_post_whose_window_is_gone_never_runs() {
        bool ran = false;
        auto* window = new QWidget;
        post_to(window, [&] { ran = true; });
        delete window;
        drain_events();
        QVERIFY(!ran);
    }

    void message_hook_records_and_answers() {
        QWidget owner;
        MessageRecorder rec(false);
        rec.answers = {true};
        QVERIFY(show_message(MessageKind::yes_no, &owner, QString("Q"), QString("Sure?")));
        QVERIFY(!show_message(MessageKind::yes_no, &owner, std::string("Q"), std::string("Again?")));
        QVERIFY(show_message(MessageKind::error, &owner, QString("E"), QString("Bad")));
        QCOMPARE(rec.messages.size(), size_t(3));
        QCOMPARE(rec.messages[0].owner.data(), &owner);
        QCOMPARE(rec.messages[1].text, QString("Again?"));
        QCOMPARE(rec.messages[2].kind, MessageKind::error);
    }

    // Without a hook the real box shows, modal, with the given texts and buttons.
    void real_boxes_show_title_text_and_buttons() {
        QWidget owner;
        owner.show();
        QString seen_title, seen_text;
        bool had_no_button = false;
        when_modal_shows([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            QVERIFY(box);
            seen_title = box->windowTitle();
            seen_text = box->text();
            had_no_button = box->button(QMessageBox::No) != nullptr;
            box->button(QMessageBox::No)->click();
        });
        const bool yes = show_message(MessageKind::yes_no, &owner, QString("Cancel Processing"),
                                      QString("Are you sure?"));
        QVERIFY(!yes);
        QCOMPARE(seen_title, QString("Cancel Processing"));
        QCOMPARE(seen_text, QString("Are you sure?"));
        QVERIFY(had_no_button);

        QString seen_details = "not read";
        when_modal_shows([&](QWidget* w) {
            seen_details = qobject_cast<QMessageBox*>(w)->detailedText();
            qobject_cast<QMessageBox*>(w)->button(QMessageBox::Ok)->click();
        });
        QVERIFY(show_message(MessageKind::information, &owner, QString("Info"), QString("Done")));
        QCOMPARE(seen_details, QString());

        // Details go behind the box's details button, below the unchanged text.
        when_modal_shows([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            seen_text = box->text();
            seen_details = box->detailedText();
            box->button(QMessageBox::Ok)->click();
        });
        QVERIFY(show_message(MessageKind::error, &owner, std::string("Network Error"), std::string("Check it."),
                             std::string("HTTP Error 404: Not Found")));
        QCOMPARE(seen_text, QString("Check it."));
        QCOMPARE(seen_details, QString("HTTP Error 404: Not Found"));
    }

    // How a real box ends decides its answer: Escape is "No" for a question
    // and a dismissal for the plain kinds; a box that goes with its owner (a
    // quit while it is open) was not answered, and its caller learns so.
    void real_box_answers_by_how_it_ends_data() {
        QTest::addColumn<bool>("question");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("answer");
        QTest::newRow("question, Return") << true << "Return" << true;
        QTest::newRow("question, Escape") << true << "Escape" << false;
        QTest::newRow("question, owner goes") << true << "owner goes" << false;
        QTest::newRow("plain, Escape") << false << "Escape" << true;
        QTest::newRow("plain, owner goes") << false << "owner goes" << false;
    }
    void real_box_answers_by_how_it_ends() {
        QFETCH(bool, question);
        QFETCH(QString, ending);
        QFETCH(bool, answer);
        QPointer<QWidget> owner = new QWidget;
        owner->show();
        bool shown = false;
        when_modal_shows([&](QWidget* box) {
            shown = true;
            if (ending == "owner goes") {
                delete owner.data();
                return;
            }
            QTest::keyClick(box, ending == "Return" ? Qt::Key_Return : Qt::Key_Escape);
        });
        const bool yes = show_message(question ? MessageKind::yes_no : MessageKind::error, owner.data(),
                                      QString("Remove Kept Run"), QString("Remove it?"));
        QVERIFY(shown);
        QCOMPARE(yes, answer);
        delete owner.data();
    }

    void close_request_and_escape_go_to_the_handler() {
        std::unique_ptr<QDialog> dialog(make_dialog(nullptr));
        auto* entry = new QLineEdit(dialog.get());
        int calls = 0, escapes = 0;
        route_close_request(dialog.get(), [&] { ++calls; });
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        dialog->close();
        QCOMPARE(calls, 1);
        QVERIFY(dialog->isVisible());
        // Escape in a control of the dialog reaches the dialog too.
        entry->setFocus();
        QTest::keyClick(entry, Qt::Key_Escape);
        QCOMPARE(calls, 2);
        QVERIFY(dialog->isVisible());

        // A handler of its own for Escape; closing still goes to the first.
        route_close_request(dialog.get(), [&] { ++calls; }, [&] { ++escapes; });
        QTest::keyClick(entry, Qt::Key_Escape);
        dialog->close();
        QCOMPARE(escapes, 1);
        QCOMPARE(calls, 3);

        // A window that was not made for it cannot have its requests routed.
        QWidget plain;
        QVERIFY_THROWS_EXCEPTION(std::logic_error, route_close_request(&plain, [] {}));
    }

    void the_newest_grabbing_dialog_takes_the_input_and_its_wait_ends_with_it() {
        auto owner = std::make_unique<QWidget>();
        owner->resize(400, 300);
        owner->show();
        QVERIFY(QTest::qWaitForWindowExposed(owner.get()));
        // An older dialog still up (a progress dialog whose end is posted)
        // when a newer one opens over the same owner.
        QPointer<QDialog> older = make_dialog(owner.get());
        hold_input_grab(older, owner.get());
        older->resize(200, 100);
        older->show();
        QPointer<QDialog> newer = make_dialog(owner.get());
        hold_input_grab(newer, owner.get());
        newer->resize(200, 100);
        bool newer_takes = false, older_takes = true, owner_takes = true;
        QTimer::singleShot(0, newer, [&] {
            newer_takes = takes_clicks(newer);
            older_takes = takes_clicks(older);
            owner_takes = takes_clicks(owner.get());
            newer->accept();
        });
        QCOMPARE(wait_for_dialog(newer), int(QDialog::Accepted));
        QVERIFY(newer_takes);
        QVERIFY(!older_takes);
        QVERIFY(!owner_takes);
        // The newer one hidden, the older one holds the grab again.
        QVERIFY(takes_clicks(older));
        QVERIFY(!takes_clicks(owner.get()));

        // The owner goes while a dialog is waited for: the wait ends, rejected.
        delete older.data();
        QTimer::singleShot(0, owner.get(), [&] { owner.reset(); });
        QCOMPARE(wait_for_dialog(newer), int(QDialog::Rejected));
        QVERIFY(!newer);
    }

    void donation_address_comes_from_the_settings_or_the_default_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << QString() << QString(DEFAULT_DONATION_URL);
        QTest::newRow("https") << QString("\"https://example.org/give\"") << QString("https://example.org/give");
        QTest::newRow("not a text") << QString("42") << QString(DEFAULT_DONATION_URL);
        QTest::newRow("local file") << QString("\"file:///bin/sh\"") << QString(DEFAULT_DONATION_URL);
        QTest::newRow("empty") << QString("\"\"") << QString(DEFAULT_DONATION_URL);
    }
    void donation_address_comes_from_the_settings_or_the_default() {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        IsolatedPlatform iso;
        if (!stored.isEmpty()) {
            write_file(iso.config_file(),
                       "{\"donation_url\": " + stored.toStdString() + "}");
        }
        QCOMPARE(donation_url(), expected);
    }

    // A click on the donation strip with no web browser to open says so;
    // with one, nothing else happens.
    void donation_click_without_a_browser_is_told() {
        IsolatedPlatform iso;
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        QFrame* strip = make_donation_strip(&window, 10, 8, 4);
        layout->addWidget(strip);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        MessageRecorder rec;
        // The offscreen platform opens no browser, as a machine without one.
        QTest::mouseClick(strip, Qt::LeftButton);
        QCOMPARE(rec.messages.size(), size_t(1));
        QCOMPARE(rec.messages[0].kind, MessageKind::warning);
        QCOMPARE(rec.messages[0].owner.data(), &window);
        QCOMPARE(rec.messages[0].title, QString("No Web Browser"));
        QCOMPARE(rec.messages[0].text, QString("No web browser could be opened for the donation page.\n\n"
                                               "Its address is:\n") + DEFAULT_DONATION_URL);

        UrlCatcher browser;
        QDesktopServices::setUrlHandler("https", &browser, "open");
        QTest::mouseClick(strip, Qt::LeftButton);
        QDesktopServices::unsetUrlHandler("https");
        QCOMPARE(browser.opened, QStringList({DEFAULT_DONATION_URL}));
        QCOMPARE(rec.messages.size(), size_t(1));
    }

    // A save dialog starts in the user's documents folder, never in the
    // folder the application was started from (in a development run, the
    // source tree); after that in the folder of the file chosen in the last one.
    void save_dialogs_start_in_the_documents_then_in_the_last_folder_used() {
        TempDir dir;
        const fs::path first = dir.path() / "maps";
        fs::create_directories(first);
        QWidget owner;
        owner.show();
        const SaveAsRequest request{&owner, "Save Hillshade TIF", ".tif", {{"GeoTIFF files", "*.tif"}}, "a.tif"};

        // The first dialog of the run, in a home with a documents folder.
#ifdef _WIN32
        // Windows: the account's own Documents, the shell's known folder
        // (no home a test chooses moves it; it is only looked at here).
        const fs::path documents = known_documents_folder();
        if (!fs::is_directory(documents)) QSKIP("this Windows account has no Documents folder");
#else
        const fs::path documents = dir.path() / "home" / "Documents";
        fs::create_directories(documents);
        const QByteArray home_before = qgetenv("HOME"), xdg_before = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QByteArray::fromStdString((dir.path() / "home").string()));
        qunsetenv("XDG_CONFIG_HOME");
#endif
        QString first_start;
        when_modal_shows([&](QWidget* modal) {
            auto* chooser = qobject_cast<QFileDialog*>(modal);
            first_start = chooser ? chooser->directory().absolutePath() : QString();
            modal->close();  // cancelled: remembers nothing
        });
        QVERIFY(!ask_save_as(request));
#ifndef _WIN32
        qputenv("HOME", home_before);
        if (!xdg_before.isNull()) qputenv("XDG_CONFIG_HOME", xdg_before);
#endif
        QCOMPARE(QDir::toNativeSeparators(first_start), QDir::toNativeSeparators(QString::fromStdString(path_text(documents))));

        // The real dialog: the user goes to a folder and saves there.
        QString started_in;
        when_modal_shows([&](QWidget* modal) {
            auto* chooser = qobject_cast<QFileDialog*>(modal);
            QVERIFY(chooser);
            chooser->setDirectory(QString::fromStdString(first.string()));
            chooser->selectFile("a.tif");
            QMetaObject::invokeMethod(chooser, "accept");
        });
        QCOMPARE(ask_save_as(request).value(), first / "a.tif");

        when_modal_shows([&](QWidget* modal) {
            auto* chooser = qobject_cast<QFileDialog*>(modal);
            started_in = chooser ? chooser->directory().absolutePath() : QString();
            modal->close();  // cancelled
        });
        QVERIFY(!ask_save_as(request));
        QCOMPARE(QDir::toNativeSeparators(started_in), QDir::toNativeSeparators(QString::fromStdString(path_text(first))));

        // A cancelled dialog changes nothing; the folder also reaches an answering test hook.
        std::vector<fs::path> asked_in;
        prompt_hook.save_as = [&](const SaveAsRequest& r) -> std::optional<fs::path> {
            asked_in.push_back(r.folder);
            return dir.path() / "b.kmz";
        };
        ask_save_as(request);
        ask_save_as(request);
        prompt_hook.save_as = {};
        QCOMPARE(asked_in, std::vector<fs::path>({first, dir.path()}));
    }

    // The picture's keys: plain ones while it has the focus, Ctrl ones in
    // the whole window; an entry keeps its plain keys for typing.
    void view_keys_zoom_fit_and_pan() {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* entry = new QLineEdit(&window);
        auto* picture = new QWidget(&window);
        picture->setFixedSize(400, 300);
        layout->addWidget(entry);
        layout->addWidget(picture);
        QStringList done;
        install_view_keys(picture, &window,
                          {[&] { done << "in"; }, [&] { done << "out"; }, [&] { done << "fit"; },
                           [&](int dx, int dy) { done << QString("pan %1 %2").arg(dx).arg(dy); }});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        entry->setFocus();
        QTest::mouseClick(picture, Qt::LeftButton);
        QVERIFY(picture->hasFocus());  // a click gives the picture the focus
        struct Press {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            const char* done;
        };
        const Press presses[] = {
            {Qt::Key_Plus, Qt::NoModifier, "in"},        {Qt::Key_Equal, Qt::NoModifier, "in"},
            {Qt::Key_Minus, Qt::NoModifier, "out"},      {Qt::Key_0, Qt::NoModifier, "fit"},
            {Qt::Key_Plus, Qt::KeypadModifier, "in"},    {Qt::Key_Minus, Qt::KeypadModifier, "out"},
            {Qt::Key_Left, Qt::NoModifier, "pan 40 0"},  {Qt::Key_Right, Qt::NoModifier, "pan -40 0"},
            {Qt::Key_Up, Qt::NoModifier, "pan 0 30"},    {Qt::Key_Down, Qt::NoModifier, "pan 0 -30"},
            {Qt::Key_Right, Qt::ShiftModifier, "pan -200 0"},
            {Qt::Key_Plus, Qt::ControlModifier, "in"},   {Qt::Key_Equal, Qt::ControlModifier, "in"},
            {Qt::Key_Minus, Qt::ControlModifier, "out"}, {Qt::Key_0, Qt::ControlModifier, "fit"},
        };
        for (const Press& p : presses) {
            done.clear();
            QTest::keyClick(picture, p.key, p.modifiers);
            QCOMPARE(done, QStringList({p.done}));
        }
        // In the entry the plain keys type; Ctrl ones still act on the picture.
        entry->setFocus();
        done.clear();
        QTest::keyClicks(entry, "-12+0");
        QCOMPARE(entry->text(), QString("-12+0"));
        QVERIFY(done.isEmpty());
        QTest::keyClick(entry, Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(done, QStringList({"fit"}));
        // Tab reaches the picture.
        entry->setFocus();
        QTest::keyClick(entry, Qt::Key_Tab);
        QVERIFY(picture->hasFocus());
    }

    // A paste into a watched entry is offered to its owner first.
    void pastes_are_offered_before_the_entry_takes_them() {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* entry = new QLineEdit(&window);
        layout->addWidget(entry);
        QStringList offered;
        look_at_pastes(entry, [&](const QString& text) {
            offered << text;
            return text.contains(',');  // takes pairs, leaves the rest
        });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        entry->setFocus();
        QApplication::clipboard()->setText("44.05, -123.07");
        QTest::keyClick(entry, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(entry->text(), QString());  // taken
        QApplication::clipboard()->setText("44.05");
        QTest::keyClick(entry, Qt::Key_Insert, Qt::ShiftModifier);
        QCOMPARE(entry->text(), QString("44.05"));  // pasted as usual
        // Paste from the entry's context menu.
        entry->clear();
        QApplication::clipboard()->setText("1, 2");
        QTimer::singleShot(50, [&] {
            QMenu* menu = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) menu = m;
            if (!menu) return;
            for (QAction* a : menu->actions())
                if (a->text().startsWith("&Paste")) a->trigger();
            menu->close();
        });
        QContextMenuEvent menu_event(QContextMenuEvent::Mouse, QPoint(5, 5), entry->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(entry, &menu_event);
        QCOMPARE(offered, QStringList({"44.05, -123.07", "44.05", "1, 2"}));
        QCOMPARE(entry->text(), QString());
    }

    // The icon files in the repository are ones Qt can read, in every size.
    void repository_icons_load() {
        const fs::path assets = current_platform()->project_dir / "assets";
        QIcon icon(QString::fromStdString((assets / "icon.ico").string()));
        const QList<QSize> sizes = icon.availableSizes();
        for (int side : {16, 32, 48, 64, 128, 256}) QVERIFY2(sizes.contains(QSize(side, side)), qPrintable(QString::number(side)));
        QImage png(QString::fromStdString((assets / "icon.png").string()));
        QCOMPARE(png.size(), QSize(256, 256));
        QVERIFY(png.hasAlphaChannel());
        QCOMPARE(qAlpha(png.pixel(0, 0)), 0);        // rounded corner
        QCOMPARE(qAlpha(png.pixel(128, 128)), 255);  // opaque middle
    }

    void icon_is_found_in_a_development_tree() {
        IsolatedPlatform iso;
        QVERIFY(!window_icon_path().has_value());
        write_file(iso.root() / "assets" / "icon.ico", "x");
        QCOMPARE(window_icon_path().value(), QString::fromStdString((iso.root() / "assets" / "icon.ico").string()));
        QWidget w;
        apply_window_icon(&w);  // not an image: ignored without complaint
    }
};

QTEST_MAIN(TestGuiSupport)
#include "test_gui_support.moc"
