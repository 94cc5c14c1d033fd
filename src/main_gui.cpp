// OmbrivoApp: state, the input form and quitting.
#include "main_gui.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "gui_support.h"
#include "utils/cleanup.h"
#include "utils/config.h"
#include "utils/progress.h"
#include "utils/subprocess_utils.h"

namespace ombrivo {

namespace {

const char* const DONATE_BLUE = "#0070BA";
const char* const DONATE_BLUE_HOVER = "#005EA6";

struct SizeChoice {
    const char* label;
    const char* value;
};
constexpr SizeChoice SIZE_CHOICES[] = {
    {"Small (0.25 sq mi)", "0.25"},
    {"Medium (0.5 sq mi)", "0.5"},
    {"Large (1.0 sq mi)", "1.0"},
};

void paint_background(QWidget* w, const QColor& colour) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, colour);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

}  // namespace

OmbrivoApp::OmbrivoApp(QWidget* root_window)
    : root(root_window), config(load_config()) {
    _list_datasets = [this](double lat, double lon, double size) {
        return orchestrator.get_available_datasets(lat, lon, size);
    };
    _launch = [this](double lat, double lon, double size, bool smart_select, int rank) {
        _launch_run(lat, lon, size, smart_select, rank);
    };
    _build_ui();
    _load_last_location();
    route_close_request(root, [this] { _on_close(); });
}

OmbrivoApp::~OmbrivoApp() {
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
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(6);

    // 1-2: donation line and strip.
    donation_label = new QLabel(QStringLiteral("If you find this useful, please consider donating!"), root);
    set_font(donation_label, 10);
    column->addWidget(donation_label, 0, Qt::AlignHCenter);

    donation_strip = new QFrame(root);
    donation_strip->setObjectName("donation_strip");
    donation_strip->setFrameStyle(QFrame::Panel | QFrame::Raised);
    donation_strip->setLineWidth(1);
    donation_strip->setCursor(Qt::PointingHandCursor);
    auto* strip_layout = new QHBoxLayout(donation_strip);
    strip_layout->setContentsMargins(20, 8, 20, 8);
    donation_strip_label = new QLabel(QStringLiteral("Donate on PayPal"), donation_strip);
    set_font(donation_strip_label, 10, true);
    donation_strip_label->setCursor(Qt::PointingHandCursor);
    QPalette white_text = donation_strip_label->palette();
    white_text.setColor(QPalette::WindowText, Qt::white);
    donation_strip_label->setPalette(white_text);
    strip_layout->addWidget(donation_strip_label);
    paint_background(donation_strip, QColor(DONATE_BLUE));
    paint_background(donation_strip_label, QColor(DONATE_BLUE));
    column->addWidget(donation_strip, 0, Qt::AlignHCenter);

    auto strip_colour = [this](const char* colour) {
        if (donation_strip) paint_background(donation_strip, QColor(colour));
        if (donation_strip_label) paint_background(donation_strip_label, QColor(colour));
    };
    auto strip_events = [this, strip_colour](QObject* watched, QEvent* event) {
        switch (event->type()) {
            case QEvent::Enter:
                strip_colour(DONATE_BLUE_HOVER);
                break;
            case QEvent::Leave:
                // Moving from the label back into the strip is no leaving; the
                // strip itself is told when the pointer leaves it and its label.
                if (watched == donation_strip) strip_colour(DONATE_BLUE);
                break;
            case QEvent::MouseButtonPress:
                if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                    open_donation_page();
                    return true;
                }
                break;
            default:
                break;
        }
        return false;
    };
    watch_events(donation_strip, strip_events);
    watch_events(donation_strip_label, strip_events);

    // 3: location.
    auto* location = new QGroupBox(QStringLiteral("Enter Location"), root);
    auto* location_grid = new QGridLayout(location);
    auto add_row = [&](int row, const char* caption, QPointer<QLineEdit>& entry, const char* hint_text) {
        auto* label = new QLabel(QString::fromLatin1(caption), location);
        label->setFixedWidth(label->fontMetrics().averageCharWidth() * 12);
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
    lon_entry->setObjectName("lon_entry");
    location_grid->setColumnStretch(3, 1);
    paste_btn = new QPushButton(QStringLiteral("Paste Coordinates"), location);
    paste_btn->setAutoDefault(false);
    location_grid->addWidget(paste_btn, 2, 0, 1, 4, Qt::AlignHCenter);
    QObject::connect(paste_btn, &QPushButton::clicked, root, [this] { _paste_coordinates(); });
    column->addWidget(location);

    // 4: area size.
    auto* area = new QGroupBox(QStringLiteral("Area Size"), root);
    auto* area_layout = new QVBoxLayout(area);
    size_group = new QButtonGroup(area);
    for (const SizeChoice& choice : SIZE_CHOICES) {
        auto* radio = new QRadioButton(QString::fromLatin1(choice.label), area);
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
    smart_select_check->setChecked(true);
    selection_layout->addWidget(smart_select_check);
    auto* note = new QLabel(
        QStringLiteral("When enabled, the app will try older datasets if the newest has insufficient data."), selection);
    make_grey_note(note);
    note->setWordWrap(true);
    selection_layout->addWidget(note);
    column->addWidget(selection);

    // 6: Generate, with 20 pixels above and below.
    generate_btn = new QPushButton(QStringLiteral("Generate Hillshade"), root);
    generate_btn->setAutoDefault(false);
    set_width_in_chars(generate_btn, 30);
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

    // 7: Advanced Settings at the left edge.
    advanced_btn = new QPushButton(QStringLiteral("Advanced Settings"), root);
    advanced_btn->setAutoDefault(false);
    column->addWidget(advanced_btn, 0, Qt::AlignLeft);
    QObject::connect(advanced_btn, &QPushButton::clicked, root, [this] { _show_advanced_settings(); });
    column->addStretch(1);

    // Tab order follows the form from top to bottom.
    QWidget* order[] = {lat_entry, lon_entry, paste_btn, size_buttons[0], size_buttons[1], size_buttons[2],
                        smart_select_check, generate_btn, advanced_btn};
    for (size_t i = 0; i + 1 < std::size(order); ++i) QWidget::setTabOrder(order[i], order[i + 1]);
}

void OmbrivoApp::_on_close() {
    if (_closing) return;
    if (is_processing &&
        !show_message(MessageKind::yes_no, root, QStringLiteral("Processing in Progress"),
                      QStringLiteral("Processing is still running. Are you sure you want to quit?"))) {
        return;
    }
    _closing = true;

    // A quit that arrives while the advanced settings are open keeps their
    // edits, as closing that dialog would.
    if (advanced.dialog) _on_advanced_close();
    if (selection_dialog) selection_dialog->reject();

    save_config(config);
    // Tools of an abandoned run are ended before their working files go.
    terminate_all_tool_processes();
    cleanup_output_folder();
    if (log_window) _hide_log_window();

    if (root) {
        root->hide();
        root->deleteLater();
    }
}

}  // namespace ombrivo
