// OmbrivoApp: state, the input form and quitting.
#include "main_gui.h"
#include "base/console.h"

#include <utility>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "base/files.h"
#include "gui/about_dialog.h"
#include "gui/kept_runs_dialog.h"
#include "gui/prompts.h"
#include "gui/quit_signals.h"
#include "gui/paste_entry.h"
#include "gui/placement.h"
#include "gui/widgets.h"
#include "utils/cleanup.h"
#include "utils/config.h"
#include "utils/progress.h"
#include "utils/subprocess_utils.h"
#include "run_library.h"

namespace ombrivo {

namespace {

struct SizeChoice {
    const char* label;
    const char* value;
    const char* name;  // the button's object name
};
constexpr SizeChoice SIZE_CHOICES[] = {
    {"Small (0.25 sq mi)", "0.25", "size_small"},
    {"Medium (0.5 sq mi)", "0.5", "size_medium"},
    {"Large (1.0 sq mi)", "1.0", "size_large"},
};

// Holds the form. Where the screen has room the window is at least as large
// as the whole form, as without it; on a smaller screen it may be smaller,
// down to the screen's available area, and the form scrolls.
class FormScroll : public QScrollArea {
public:
    explicit FormScroll(QWidget* parent) : QScrollArea(parent) {
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setFocusPolicy(Qt::NoFocus);  // the focus starts in the latitude field, as without it
    }
    QSize minimumSizeHint() const override {
        if (!widget()) return QScrollArea::minimumSizeHint();
        QWidget* top = window();
        const QRect area = available_area(top);
        const QSize room = area.size() - frame_extra(top);
        return widget()->minimumSizeHint().boundedTo(room).expandedTo(QSize(100, 100));
    }
    QSize sizeHint() const override { return widget() ? widget()->sizeHint() : QScrollArea::sizeHint(); }
};

}  // namespace

OmbrivoApp::OmbrivoApp(QWidget* root_window, AppHooks app_hooks)
    : root(root_window), hooks(std::move(app_hooks)) {
    StartupSettings start = load_config_at_start();
    config = std::move(start.config);
    // A run of a place kept before takes the kept ground points.
    if (!hooks.orchestrator)
        hooks.orchestrator = std::make_shared<ProcessingOrchestrator>(with_kept_runs({}, run_library_folder));
    if (!hooks.list_datasets) {
        hooks.list_datasets = [orchestrator = hooks.orchestrator](double lat, double lon, double size) {
            return orchestrator->get_available_datasets(lat, lon, size);
        };
    }
    if (!hooks.launch) {
        hooks.launch = [this](double lat, double lon, double size, bool smart_select, int rank) {
            _launch_run(lat, lon, size, smart_select, rank);
        };
    }
    if (!hooks.create_viewer) {
        hooks.create_viewer = [this](const std::filesystem::path& dem, const std::filesystem::path& hillshade,
                                     const ordered_json& result, std::function<void()> on_close) {
            create_hillshade_viewer(root, dem, hillshade, result, std::move(on_close));
        };
    }
    // Lines written to the console, from any thread, reach the log window
    // too; a line whose task runs after this object has gone is dropped.
    const WindowPoster post(root.data());
    set_console_listener([this, post, alive = std::weak_ptr<int>(_console_token)](const std::string& line) {
        post([this, alive, line] {
            if (alive.lock()) _add_log_message(line);
        });
    });
    // Working folders left behind by instances that ended without their
    // clean-up (killed, crashed) go now; those of running instances stay.
    clear_abandoned_output_folders();
    _build_ui();
    _load_last_location();
    route_close_request(root, [this] { _on_close(); });
    // Being told to end (logout, kill, Ctrl-C in a terminal) quits as closing
    // the window does, without the question about a run in progress.
    quit_on_termination_signals(root, [this] { _quit(); });
    // Told once the window is up; the defaults are written only after that.
    if (!start.problem.empty()) {
        QTimer::singleShot(0, root, [this, alive = std::weak_ptr<int>(_console_token), start = std::move(start)] {
            if (alive.lock()) _tell_unreadable_settings(start);
        });
    }
}

void OmbrivoApp::_tell_unreadable_settings(const StartupSettings& start) {
    if (_closing) return;
    const std::string details = "The file could not be read: " + start.problem;
    if (start.kept_as) {
        show_message(MessageKind::warning, root, "Settings Could Not Be Read",
                     "Your settings file could not be read, so Ombrivo starts with its default settings.\n\n"
                     "The file has been kept as:\n" + path_text(*start.kept_as) +
                         "\n\nTo use those settings again, mend that file and rename it to config.json while "
                         "Ombrivo is closed.",
                     details);
        if (!_closing) save_config(config);
    } else {
        std::string file;
        try {
            file = ":\n" + path_text(get_config_file());
        } catch (const std::exception&) {
            // No settings folder at all: there is no file to name.
        }
        show_message(MessageKind::warning, root, "Settings Could Not Be Read",
                     "Your settings file could not be read, so Ombrivo starts with its default settings.\n\n"
                     "The file could not be kept under another name either. Ombrivo writes its settings to it "
                     "when it quits; copy it elsewhere now if you want to keep it" + file,
                     details);
    }
}

OmbrivoApp::~OmbrivoApp() {
    set_console_listener({});
    // A run still going on is abandoned: it starts no further tool.
    *_quitting = true;
    // The log window has no parent (it is an ordinary window of its own).
    if (log_window) delete log_window.data();
    progress_dialog.reset();
}

QString OmbrivoApp::lat_var() const { return lat_entry ? lat_entry->text() : QString(); }
QString OmbrivoApp::lon_var() const { return lon_entry ? lon_entry->text() : QString(); }
bool OmbrivoApp::smart_select_var() const { return smart_select_check && smart_select_check->isChecked(); }

void OmbrivoApp::_set_size_var(const QString& value) {
    size_var = value;
    if (!size_group) return;
    // A value that matches no button leaves none selected.
    size_group->setExclusive(false);
    for (size_t i = 0; i < size_buttons.size(); ++i) {
        if (size_buttons[i]) size_buttons[i]->setChecked(value == QLatin1String(SIZE_CHOICES[i].value));
    }
    size_group->setExclusive(true);
}

void OmbrivoApp::_build_ui() {
    // The form scrolls when the screen is too small for all of it (a laptop
    // at 200 % scaling): Generate and Advanced Settings stay reachable.
    auto* outer = new QVBoxLayout(root);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new FormScroll(root);
    scroll->setObjectName("main_form_scroll");
    outer->addWidget(scroll);
    auto* form = new QWidget(scroll);
    form->setObjectName("main_form");
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(6);

    // 1-2: donation line and strip.
    donation_label = new QLabel(QStringLiteral("If you find this useful, please consider donating!"), root);
    donation_label->setObjectName("donation_label");
    set_font(donation_label, 10);
    column->addWidget(donation_label, 0, Qt::AlignHCenter);

    donation_strip = make_donation_strip(root, 10, 20, 8);
    donation_strip_label = donation_strip->findChild<QLabel*>();
    donation_strip_label->setObjectName("donation_strip_label");
    column->addWidget(donation_strip, 0, Qt::AlignHCenter);

    // 3: location.
    auto* location = new QGroupBox(QStringLiteral("Enter Location"), root);
    auto* location_grid = new QGridLayout(location);
    auto add_row = [&](int row, const char* caption, QPointer<QLineEdit>& entry, const char* hint_text) {
        auto* label = new QLabel(QString::fromLatin1(caption), location);
        set_width_in_chars(label, 12);
        entry = new QLineEdit(location);
        set_width_in_chars(entry, 20);
        auto* hint = new QLabel(QString::fromLatin1(hint_text), location);
        set_font(hint, 9);
        location_grid->addWidget(label, row, 0);
        location_grid->addWidget(entry, row, 1);
        location_grid->addWidget(hint, row, 2);
    };
    add_row(0, "Latitude:", lat_entry, "(e.g., 37.1032)");
    add_row(1, "Longitude:", lon_entry, "(e.g., -90.4558)");
    lat_entry->setObjectName("lat_entry");
    // A pair or a map link pasted into either field fills both, as Paste
    // Coordinates does, and three numbers are refused with its message;
    // anything else is pasted as usual.
    for (QLineEdit* entry : {lat_entry.data(), lon_entry.data()}) {
        look_at_pastes(entry, [this](const QString& text) { return _paste_into_field(text); });
    }
    lon_entry->setObjectName("lon_entry");
    // A pair entered the wrong way round is told in the group as it is
    // typed or pasted, below Paste Coordinates, so that the button stays
    // under the pointer.
    auto* order_note = new QLabel(location);
    order_note->setObjectName("coordinate_order_note");
    set_font(order_note, 9);
    order_note->setStyleSheet("QLabel { color: #c00000; }");
    order_note->setWordWrap(true);
    order_note->hide();
    location_grid->addWidget(order_note, 3, 0, 1, 4);
    const auto update_order_note = [this, order_note] {
        const QString note = qs(coordinate_order_note(lat_var().toStdString(), lon_var().toStdString()));
        order_note->setText(note);
        order_note->setVisible(!note.isEmpty());
    };
    QObject::connect(lat_entry, &QLineEdit::textChanged, order_note, update_order_note);
    QObject::connect(lon_entry, &QLineEdit::textChanged, order_note, update_order_note);
    location_grid->setColumnStretch(3, 1);
    paste_btn = make_push_button(QStringLiteral("Paste Coordinates"), location);
    paste_btn->setObjectName("paste_btn");
    location_grid->addWidget(paste_btn, 2, 0, 1, 4, Qt::AlignHCenter);
    QObject::connect(paste_btn, &QPushButton::clicked, root, [this] { _paste_coordinates(); });
    column->addWidget(location);

    // 4: area size.
    auto* area = new QGroupBox(QStringLiteral("Area Size"), root);
    auto* area_layout = new QVBoxLayout(area);
    size_group = new QButtonGroup(area);
    for (const SizeChoice& choice : SIZE_CHOICES) {
        auto* radio = new QRadioButton(QString::fromLatin1(choice.label), area);
        radio->setObjectName(QString::fromLatin1(choice.name));
        size_group->addButton(radio);
        size_buttons.emplace_back(radio);
        area_layout->addWidget(radio, 0, Qt::AlignLeft);
        const QString value = QString::fromLatin1(choice.value);
        QObject::connect(radio, &QRadioButton::toggled, root, [this, value](bool on) {
            if (on) size_var = value;
        });
    }
    _set_size_var(size_var);
    column->addWidget(area);

    // 5: dataset selection.
    auto* selection = new QGroupBox(QStringLiteral("Dataset Selection"), root);
    auto* selection_layout = new QVBoxLayout(selection);
    smart_select_check = new QCheckBox(QStringLiteral("Smart Selection (automatically find best dataset)"), selection);
    smart_select_check->setObjectName("smart_select_check");
    smart_select_check->setChecked(true);
    selection_layout->addWidget(smart_select_check);
    auto* note = new QLabel(
        QStringLiteral("When enabled, the app will try older datasets if the newest has insufficient data."), selection);
    make_grey_note(note);
    note->setWordWrap(true);
    selection_layout->addWidget(note);
    column->addWidget(selection);

    // 6: Generate, with 20 pixels above and below.
    generate_btn = make_push_button(QStringLiteral("Generate Hillshade"), root, 30);
    generate_btn->setObjectName("generate_btn");
    column->addSpacing(20);
    column->addWidget(generate_btn, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    QObject::connect(generate_btn, &QPushButton::clicked, root, [this] { _on_generate_clicked(); });

    // Return in either coordinate field presses Generate.
    for (QLineEdit* entry : {lat_entry.data(), lon_entry.data()}) {
        QObject::connect(entry, &QLineEdit::returnPressed, root, [this] {
            if (generate_btn && generate_btn->isEnabled()) generate_btn->click();
        });
    }

    // 7: Advanced Settings and the kept runs at the left edge, About Ombrivo at the right.
    advanced_btn = make_push_button(QStringLiteral("Advanced Settings"), root);
    advanced_btn->setObjectName("advanced_btn");
    kept_runs_btn = make_push_button(QStringLiteral("Open a kept run\u2026"), root);
    kept_runs_btn->setObjectName("kept_runs_btn");
    about_btn = make_push_button(QStringLiteral("About Ombrivo"), root);
    about_btn->setObjectName("about_btn");
    auto* last_row = new QHBoxLayout;
    last_row->addWidget(advanced_btn);
    last_row->addWidget(kept_runs_btn);
    last_row->addStretch(1);
    last_row->addWidget(about_btn);
    column->addLayout(last_row);
    QObject::connect(advanced_btn, &QPushButton::clicked, root, [this] { _show_advanced_settings(); });
    QObject::connect(kept_runs_btn, &QPushButton::clicked, root, [this] { _open_kept_run(); });
    QObject::connect(about_btn, &QPushButton::clicked, root, [this] { show_about_dialog(root, about_dialog); });
    column->addStretch(1);

    // Tab order follows the form from top to bottom.
    QWidget* order[] = {lat_entry, lon_entry, paste_btn, size_buttons[0], size_buttons[1], size_buttons[2],
                        smart_select_check, generate_btn, advanced_btn, kept_runs_btn, about_btn};
    for (size_t i = 0; i + 1 < std::size(order); ++i) QWidget::setTabOrder(order[i], order[i + 1]);
    scroll->setWidget(form);
}

void OmbrivoApp::_on_close() {
    if (_closing) return;
    // A second close request while the quit question is open asks nothing
    // twice: it brings the open question to the front.
    if (_quit_question_open) {
        raise_open_message();
        return;
    }
    if (is_processing) {
        _quit_question_open = true;
        const bool quit = show_message(MessageKind::yes_no, root, QStringLiteral("Processing in Progress"),
                                       QStringLiteral("Processing is still running. Are you sure you want to quit?"));
        _quit_question_open = false;
        std::function<void()> held = std::exchange(_held_end, {});
        if (!quit) {
            // A run that ended while the question was open ends now.
            if (held) held();
            return;
        }
    }
    _quit();
}

void OmbrivoApp::_quit() {
    if (_closing) return;
    _closing = true;

    // A quit that arrives while the advanced settings are open keeps their
    // edits, as closing that dialog would.
    if (advanced.dialog) _on_advanced_close();
    if (selection_dialog) selection_dialog->reject();
    if (kept_runs_dialog) kept_runs_dialog->reject();

    save_config(config);
    // Tools of an abandoned run are ended before their working files go. The
    // run is told first, so that it does not answer the end of its tool by
    // starting the next one (the fallback to an older collection).
    *_quitting = true;
    terminate_all_tool_processes();
    cleanup_output_folder();
    if (log_window) _hide_log_window();

    // The run's progress dialog goes with the main window; hidden now, it
    // takes no request meant for a running application any more.
    if (progress_dialog && progress_dialog->window()) progress_dialog->window()->hide();
    if (root) {
        root->hide();
        root->deleteLater();
    }
}

}  // namespace ombrivo
