#include "gui/advanced_settings.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>

#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "gui/prompts.h"
#include "gui/placement.h"
#include "gui/widgets.h"
#include "lidar_core/dem_generator.h"
#include "utils/config.h"
#include "base/text.h"
#include "base/text_format.h"

namespace ombrivo {

namespace {

// `member` is the tool's key under "binary_overrides" and the start of its widgets' object names;
// `label` is the name shown to the user.
struct ToolEntry {
    const char* member;
    const char* label;
};
// Each entry gives one block in the dialog and, through the form's rows, one object in the stored
// overrides, in this order.
constexpr ToolEntry TOOLS[] = {{"gdaldem", "GDAL DEM"}, {"pdal", "PDAL"}};

// Where each DEM fill setting's entry lives in the form, in DEM_FILL_FIELDS order.
constexpr QPointer<QLineEdit> AdvancedSettingsForm::*FILL_ENTRIES[] = {
    &AdvancedSettingsForm::idw_window_size, &AdvancedSettingsForm::fill_max_search,
    &AdvancedSettingsForm::fill_smoothing};
// The loops use one index for both tables. This check catches a missing or extra entry, but not
// two that are swapped.
static_assert(std::size(FILL_ENTRIES) == std::size(DEM_FILL_FIELDS));
// And where the message beside each entry lives.
constexpr QPointer<QLabel> AdvancedSettingsForm::*FILL_MESSAGES[] = {
    &AdvancedSettingsForm::idw_window_size_message, &AdvancedSettingsForm::fill_max_search_message,
    &AdvancedSettingsForm::fill_smoothing_message};
static_assert(std::size(FILL_MESSAGES) == std::size(DEM_FILL_FIELDS));

// What is wrong with a DEM fill entry's text, if anything.
std::optional<QString> fill_problem(const DemFillField& field, const QString& text) {
    const QString range = QStringLiteral("%1\u2013%2").arg(field.min_value).arg(field.max_value);
    // Empty text is told apart first, because parse_whole gives nothing for it too and the message
    // would then call it "not a whole number".
    if (text.trimmed().isEmpty()) return QStringLiteral("Enter a whole number, %1.").arg(range);
    // Digits beyond any number are a number out of range, not "not a number".
    const auto number = parse_whole(text.toStdString(), WholeOverflow::saturate);
    if (!number) return QStringLiteral("Not a whole number: enter %1.").arg(range);
    // Both ends of the range are allowed values.
    if (*number < field.min_value || *number > field.max_value)
        return QStringLiteral("Out of range: enter %1.").arg(range);
    return std::nullopt;
}

// Shows the entry's problem in place of its hint, or the hint again.
void show_fill_problem(QLabel* message, const std::optional<QString>& problem) {
    // The label comes from a guarded pointer in the form, which is null once the label is
    // destroyed.
    if (!message) return;
    message->setText(problem.value_or(QString()));
    message->setVisible(problem.has_value());
    // The hint and the message share one grid cell, so their visibility is switched together and
    // exactly one of them shows.
    if (auto* hint = message->buddy()) hint->setVisible(!problem.has_value());
}

// The warning of a tool row whose override is ticked but names no file:
// the tool lookup then goes on to the tool it finds itself.
QString tool_warning(const ToolOverrideRow& row) {
    // An unticked override gives no warning, whatever its path says; the empty text returned here
    // clears an earlier one.
    if (!row.enabled || !row.enabled->isChecked() || !row.path) return {};
    const std::string text = row.path->text().toStdString();
    const QString label = QString::fromStdString(row.label);
    if (text.empty())
        return QStringLiteral("No file named: the application uses the %1 it finds itself.").arg(label);
    // With an error code these file checks do not throw when the path cannot be examined. They
    // answer false instead, which ends in the "No file at this path" warning.
    std::error_code ec;
    const std::filesystem::path path(text);
    // Folders are tested first, because exists() is true for a folder as well.
    if (std::filesystem::is_directory(path, ec)) return QStringLiteral("This is a folder, not a program.");
    if (!std::filesystem::exists(path, ec))
        return QStringLiteral("No file at this path: the application uses the %1 it finds itself.").arg(label);
    return {};
}

// A small red message at a field.
QLabel* make_field_message(QWidget* parent) {
    auto* label = new QLabel(parent);
    set_font(label, 9);
    label->setStyleSheet(QStringLiteral("color: #c62828;"));
    return label;
}

// The member of an object, or null when the value is no object or lacks it.
ordered_json member_of(const ordered_json& object, const char* name) {
    // The result is a copy, and null stands both for a missing member and for one stored as null.
    // A caller that must tell these apart has to ask contains() itself. Since a null is no object
    // either, calls can be chained through missing levels.
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? ordered_json(nullptr) : *it;
}

// The text an entry shows for a stored value.
QString text_of(const ordered_json& value) {
    // A string is shown as it is, since dump() would put it in quotes. Reals take the number text
    // form, so a stored 12.0 shows as "12.0", which the DEM fill check then reports as not a whole
    // number. Other values show as JSON, such as "12" or "true".
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number_float()) return QString::fromStdString(format_number(value.get<double>()));
    return QString::fromStdString(value.dump());
}

}  // namespace

AdvancedSettingsForm build_advanced_settings(QWidget* owner, const ordered_json& config, bool show_log) {
    AdvancedSettingsForm advanced;
    QDialog* dialog = make_dialog(owner);
    advanced.dialog = dialog;
    dialog->setObjectName("advanced_settings");
    dialog->setWindowTitle(QStringLiteral("Advanced Settings"));
    hold_input_grab(dialog, owner);

    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(0, 0, 0, 20);
    outer->setSpacing(0);
    auto* scroll = new QScrollArea(dialog);
    scroll->setObjectName("advanced_settings_form");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(20, 20, 20, 0);
    column->setSpacing(0);
    auto add_group = [&](const char* title) {
        auto* group = new QGroupBox(QString::fromLatin1(title), dialog);
        column->addWidget(group);
        column->addSpacing(15);
        return group;
    };

    auto* heading = new QLabel(QStringLiteral("Advanced Settings"), dialog);
    set_font(heading, 12, true);
    column->addWidget(heading, 0, Qt::AlignHCenter);
    column->addSpacing(6);
    auto* explanation = new QLabel(
        QStringLiteral("Configure custom binary paths and logging options.\n"
                       "When override is checked, the application will use your custom binary\n"
                       "instead of the bundled version. Useful for troubleshooting or testing."),
        dialog);
    make_grey_note(explanation);
    explanation->setAlignment(Qt::AlignHCenter);
    column->addWidget(explanation, 0, Qt::AlignHCenter);
    column->addSpacing(15);

    // Custom binary paths, one block per tool.
    const ordered_json overrides = member_of(config, "binary_overrides");
    auto* tools_group = add_group("Custom Binary Paths");
    auto* tools_layout = new QVBoxLayout(tools_group);
    tools_layout->setContentsMargins(15, 15, 15, 15);
    for (const ToolEntry& tool : TOOLS) {
        const ordered_json entry = member_of(overrides, tool.member);
        ToolOverrideRow row{tool.member, tool.label, nullptr, nullptr, nullptr, nullptr};
        row.enabled = new QCheckBox(QStringLiteral("Override %1:").arg(QString::fromLatin1(tool.label)), tools_group);
        row.enabled->setObjectName(QStringLiteral("%1_enabled").arg(QString::fromLatin1(tool.member)));
        row.enabled->setChecked(settings_flag_member(entry, "enabled", "binary_overrides." + std::string(tool.member) + ".enabled"));
        tools_layout->addWidget(row.enabled);
        auto* path_row = new QHBoxLayout;
        path_row->setContentsMargins(20, 0, 0, 0);
        row.path = new QLineEdit(tools_group);
        row.path->setObjectName(QStringLiteral("%1_path").arg(QString::fromLatin1(tool.member)));
        row.path->setMinimumWidth(std::min(width_in_chars(row.path, 50), 420));
        const ordered_json path = member_of(entry, "path");
        row.path->setText(path.is_null() ? QString() : text_of(path));
        row.browse = make_push_button(QStringLiteral("Browse..."), tools_group, 10);
        row.browse->setObjectName(QStringLiteral("%1_browse").arg(QString::fromLatin1(tool.member)));
        path_row->addWidget(row.path, 1);
        path_row->addWidget(row.browse);
        tools_layout->addLayout(path_row);
        // The warning keeps its line while empty, so that it never moves the form.
        row.warning = make_field_message(tools_group);
        row.warning->setObjectName(QStringLiteral("%1_warning").arg(QString::fromLatin1(tool.member)));
        row.warning->setContentsMargins(20, 0, 0, 0);
        row.warning->setMinimumHeight(row.warning->fontMetrics().height());
        tools_layout->addWidget(row.warning);
        const QString chooser_title = QStringLiteral("Select %1 Binary").arg(QString::fromLatin1(tool.label));
        QPointer<QLineEdit> target = row.path;
        QObject::connect(row.browse, &QPushButton::clicked, dialog, [dialog, target, chooser_title] {
            const QString chosen = choose_open_file(dialog, chooser_title);
            if (!chosen.isEmpty() && target) target->setText(chosen);
        });
        const auto warn = [row] {
            if (row.warning) row.warning->setText(tool_warning(row));
        };
        QObject::connect(row.enabled, &QCheckBox::toggled, row.warning, warn);
        QObject::connect(row.path, &QLineEdit::textChanged, row.warning, warn);
        warn();
        advanced.tools.push_back(row);
    }

    // Logging: the check box acts at once and is never stored.
    auto* logging_group = add_group("Logging");
    auto* logging_layout = new QVBoxLayout(logging_group);
    logging_layout->setContentsMargins(15, 15, 15, 15);
    advanced.show_log = new QCheckBox(QStringLiteral("Show Log Window (for troubleshooting)"), logging_group);
    advanced.show_log->setObjectName("show_log");
    advanced.show_log->setChecked(show_log);
    logging_layout->addWidget(advanced.show_log);
    auto* log_note = new QLabel(
        QStringLiteral("When enabled, a log window will display processing details that can help with troubleshooting."),
        logging_group);
    make_grey_note(log_note);
    log_note->setWordWrap(true);
    logging_layout->addWidget(log_note);

    // DEM fill tuning.
    const ordered_json dem_fill = member_of(config, "dem_fill");
    auto* fill_group = add_group("DEM Fill (PDAL)");
    auto* fill_layout = new QVBoxLayout(fill_group);
    fill_layout->setContentsMargins(15, 15, 15, 15);
    auto* grid = new QGridLayout;
    int row_index = 0;
    for (size_t i = 0; i < std::size(DEM_FILL_FIELDS); ++i) {
        const DemFillField& field = DEM_FILL_FIELDS[i];
        auto* label = new QLabel(QString::fromLatin1(field.label), fill_group);
        set_width_in_chars(label, 18);
        auto* entry = new QLineEdit(fill_group);
        entry->setObjectName(QString::fromLatin1(field.member));
        set_width_in_chars(entry, 10);
        const ordered_json stored = member_of(dem_fill, field.member);
        entry->setText(stored.is_null() && !(dem_fill.is_object() && dem_fill.contains(field.member))
                           ? QString::number(field.default_value)
                           : text_of(stored));
        auto* hint = new QLabel(QString::fromUtf8(field.hint), fill_group);
        make_grey_note(hint);
        // The message takes the hint's place while the entry is wrong.
        auto* message = make_field_message(fill_group);
        message->setObjectName(QStringLiteral("%1_message").arg(QString::fromLatin1(field.member)));
        message->setBuddy(hint);
        message->hide();
        grid->addWidget(label, row_index, 0);
        grid->addWidget(entry, row_index, 1);
        grid->addWidget(hint, row_index, 2);
        grid->addWidget(message, row_index, 2);
        advanced.*FILL_ENTRIES[i] = entry;
        advanced.*FILL_MESSAGES[i] = message;
        QObject::connect(entry, &QLineEdit::textChanged, message, [&field, message](const QString& text) {
            show_fill_problem(message, fill_problem(field, text));
        });
        show_fill_problem(message, fill_problem(field, entry->text()));
        ++row_index;
    }
    grid->setColumnStretch(3, 1);
    fill_layout->addLayout(grid);
    advanced.deterministic = new QCheckBox(QStringLiteral("Deterministic DEM (consistent results, slower)"), fill_group);
    advanced.deterministic->setObjectName("deterministic");
    advanced.deterministic->setChecked(settings_flag_member(dem_fill, "deterministic", "dem_fill.deterministic"));
    fill_layout->addWidget(advanced.deterministic);
    advanced.reset_btn = make_push_button(QStringLiteral("Reset to Defaults"), fill_group, 18);
    advanced.reset_btn->setObjectName("reset_btn");
    fill_layout->addWidget(advanced.reset_btn, 0, Qt::AlignHCenter);

    // Two buttons that say what each does: a "Close" that also saved, beside
    // a "Cancel" that did not, left the user guessing which one kept the edits.
    advanced.save_btn = make_push_button(QStringLiteral("Save and close"), dialog, 20);
    advanced.cancel_btn = make_push_button(QStringLiteral("Close without saving"), dialog, 20);
    advanced.save_btn->setObjectName("save_btn");
    advanced.cancel_btn->setObjectName("cancel_btn");
    QHBoxLayout* buttons = make_centred_row({advanced.save_btn, advanced.cancel_btn}, 6);
    buttons->setContentsMargins(20, 0, 20, 0);
    column->addStretch(1);
    scroll->setWidget(form);
    outer->addWidget(scroll, 1);
    outer->addLayout(buttons);

    // 650 wide; as tall as the form and the buttons need, at most 760; and
    // what fits on a smaller screen: the form then scrolls and the three
    // buttons stay in view below it.
    const int width = 650;
    // Measured with the style's and the screen's fonts and margins in place.
    dialog->ensurePolished();
    // The larger of the form's preferred height and what its wrapped notes
    // need at this width.
    int form_height = column->totalSizeHint().height();
    if (column->hasHeightForWidth()) form_height = std::max(form_height, column->totalHeightForWidth(width));
    const int height = std::min(760, form_height + buttons->sizeHint().height() + outer->contentsMargins().bottom());
    dialog->setFixedSize(fit_in_area(QSize(width, height), available_area(dialog, owner), frame_extra(owner)));
    return advanced;
}

void reset_dem_fill_entries(const AdvancedSettingsForm& advanced) {
    const ordered_json defaults = member_of(get_default_config(), "dem_fill");
    for (size_t i = 0; i < std::size(DEM_FILL_FIELDS); ++i) {
        const QPointer<QLineEdit>& entry = advanced.*FILL_ENTRIES[i];
        if (entry) entry->setText(QString::number(DEM_FILL_FIELDS[i].default_value));
    }
    if (advanced.deterministic) {
        advanced.deterministic->setChecked(settings_flag_member(defaults, "deterministic", "dem_fill.deterministic"));
    }
}

// Returns true when no DEM fill entry has a problem. The loop does not stop at the first one, so
// each wrong entry shows its message at once. Tool warnings are not consulted and do not hold back
// acceptance.
bool accept_advanced_settings(const AdvancedSettingsForm& advanced) {
    QLineEdit* first_wrong = nullptr;
    for (size_t i = 0; i < std::size(DEM_FILL_FIELDS); ++i) {
        QLineEdit* entry = advanced.*FILL_ENTRIES[i];
        if (!entry) continue;
        const auto problem = fill_problem(DEM_FILL_FIELDS[i], entry->text());
        show_fill_problem(advanced.*FILL_MESSAGES[i], problem);
        // The first problem in table order gets the focus: if the second and third entries are
        // wrong, the cursor goes to the second.
        if (problem && !first_wrong) first_wrong = entry;
    }
    if (!first_wrong) return true;
    first_wrong->setFocus(Qt::OtherFocusReason);
    // Selecting the text lets the user type straight over the wrong value.
    first_wrong->selectAll();
    return false;
}

void store_advanced_settings(const AdvancedSettingsForm& advanced, ordered_json& config) {
    const ordered_json stored_fill = member_of(config, "dem_fill");
    ordered_json overrides = ordered_json::object();
    for (const ToolOverrideRow& row : advanced.tools) {
        ordered_json entry = ordered_json::object();
        // An override whose path names no program is not stored as one in
        // use (the lookup would pass over it anyway); its text is kept for
        // the user to mend.
        entry["enabled"] = row.enabled && row.enabled->isChecked() && tool_warning(row).isEmpty();
        entry["path"] = row.path ? row.path->text().toStdString() : std::string();
        overrides[row.member] = std::move(entry);
    }
    ordered_json dem_fill = ordered_json::object();
    for (size_t i = 0; i < std::size(DEM_FILL_FIELDS); ++i) {
        const DemFillField& field = DEM_FILL_FIELDS[i];
        const QPointer<QLineEdit>& entry = advanced.*FILL_ENTRIES[i];
        if (entry && !fill_problem(field, entry->text())) {
            dem_fill[field.member] = *parse_whole(entry->text().toStdString());
        } else if (const ordered_json kept = member_of(stored_fill, field.member); kept.is_number_integer()) {
            dem_fill[field.member] = kept;
        } else {
            dem_fill[field.member] = field.default_value;
        }
    }
    dem_fill["deterministic"] = advanced.deterministic && advanced.deterministic->isChecked();

    // Replacing a key keeps its place; a new key goes after the others.
    config["binary_overrides"] = std::move(overrides);
    config["dem_fill"] = std::move(dem_fill);
}

}  // namespace ombrivo
