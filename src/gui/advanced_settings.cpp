#include "gui/advanced_settings.h"

#include <iterator>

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

struct ToolEntry {
    const char* member;
    const char* label;
};
constexpr ToolEntry TOOLS[] = {{"gdaldem", "GDAL DEM"}, {"pdal", "PDAL"}};

// Where each DEM fill setting's entry lives in the form, in DEM_FILL_FIELDS order.
constexpr QPointer<QLineEdit> AdvancedSettingsForm::*FILL_ENTRIES[] = {
    &AdvancedSettingsForm::idw_window_size, &AdvancedSettingsForm::fill_max_search,
    &AdvancedSettingsForm::fill_smoothing};
static_assert(std::size(FILL_ENTRIES) == std::size(DEM_FILL_FIELDS));

// The member of an object, or null when the value is no object or lacks it.
ordered_json member_of(const ordered_json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? ordered_json(nullptr) : *it;
}

// The text an entry shows for a stored value.
QString text_of(const ordered_json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number_float()) return QString::fromStdString(format_number(value.get<double>()));
    return QString::fromStdString(value.dump());
}

}  // namespace

AdvancedSettingsForm build_advanced_settings(QWidget* owner, const ordered_json& config, bool show_log) {
    AdvancedSettingsForm advanced;
    QDialog* dialog = make_dialog(owner);
    advanced.dialog = dialog;
    dialog->setWindowTitle(QStringLiteral("Advanced Settings"));
    hold_input_grab(dialog, owner);
    // 650 x 760, or what fits on a smaller screen: the form then scrolls
    // and the three buttons stay in view below it.
    dialog->setFixedSize(fit_in_area(QSize(650, 760), available_area(dialog, owner), frame_extra(owner)));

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
        ToolOverrideRow row{tool.member, tool.label, nullptr, nullptr, nullptr};
        row.enabled = new QCheckBox(QStringLiteral("Override %1:").arg(QString::fromLatin1(tool.label)), tools_group);
        row.enabled->setChecked(truth_of(member_of(entry, "enabled")));
        tools_layout->addWidget(row.enabled);
        auto* path_row = new QHBoxLayout;
        path_row->setContentsMargins(20, 0, 0, 0);
        row.path = new QLineEdit(tools_group);
        row.path->setObjectName(QStringLiteral("%1_path").arg(QString::fromLatin1(tool.member)));
        row.path->setMinimumWidth(std::min(width_in_chars(row.path, 50), 420));
        const ordered_json path = member_of(entry, "path");
        row.path->setText(path.is_null() ? QString() : text_of(path));
        row.browse = make_push_button(QStringLiteral("Browse..."), tools_group, 10);
        path_row->addWidget(row.path, 1);
        path_row->addWidget(row.browse);
        tools_layout->addLayout(path_row);
        const QString chooser_title = QStringLiteral("Select %1 Binary").arg(QString::fromLatin1(tool.label));
        QPointer<QLineEdit> target = row.path;
        QObject::connect(row.browse, &QPushButton::clicked, dialog, [dialog, target, chooser_title] {
            const QString chosen = choose_open_file(dialog, chooser_title);
            if (!chosen.isEmpty() && target) target->setText(chosen);
        });
        advanced.tools.push_back(row);
    }

    // Logging: the check box acts at once and is never stored.
    auto* logging_group = add_group("Logging");
    auto* logging_layout = new QVBoxLayout(logging_group);
    logging_layout->setContentsMargins(15, 15, 15, 15);
    advanced.show_log = new QCheckBox(QStringLiteral("Show Log Window (for troubleshooting)"), logging_group);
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
        grid->addWidget(label, row_index, 0);
        grid->addWidget(entry, row_index, 1);
        grid->addWidget(hint, row_index, 2);
        advanced.*FILL_ENTRIES[i] = entry;
        ++row_index;
    }
    grid->setColumnStretch(3, 1);
    fill_layout->addLayout(grid);
    advanced.deterministic = new QCheckBox(QStringLiteral("Deterministic DEM (consistent results, slower)"), fill_group);
    advanced.deterministic->setChecked(truth_of(member_of(dem_fill, "deterministic")));
    fill_layout->addWidget(advanced.deterministic);
    advanced.reset_btn = make_push_button(QStringLiteral("Reset to Defaults"), fill_group, 18);
    fill_layout->addWidget(advanced.reset_btn, 0, Qt::AlignHCenter);

    // Save, Close, Cancel.
    advanced.save_btn = make_push_button(QStringLiteral("Save"), dialog, 12);
    advanced.close_btn = make_push_button(QStringLiteral("Close"), dialog, 12);
    advanced.cancel_btn = make_push_button(QStringLiteral("Cancel"), dialog, 12);
    QHBoxLayout* buttons = make_centred_row({advanced.save_btn, advanced.close_btn, advanced.cancel_btn}, 6);
    buttons->setContentsMargins(20, 0, 20, 0);
    column->addStretch(1);
    scroll->setWidget(form);
    outer->addWidget(scroll, 1);
    outer->addLayout(buttons);

    return advanced;
}

void reset_dem_fill_entries(const AdvancedSettingsForm& advanced) {
    const ordered_json defaults = member_of(get_default_config(), "dem_fill");
    for (size_t i = 0; i < std::size(DEM_FILL_FIELDS); ++i) {
        const QPointer<QLineEdit>& entry = advanced.*FILL_ENTRIES[i];
        if (entry) entry->setText(QString::number(DEM_FILL_FIELDS[i].default_value));
    }
    if (advanced.deterministic) {
        const ordered_json value = member_of(defaults, "deterministic");
        advanced.deterministic->setChecked(!value.is_null() && truth_of(value));
    }
}

void store_advanced_settings(const AdvancedSettingsForm& advanced, ordered_json& config) {
    ordered_json overrides = ordered_json::object();
    for (const ToolOverrideRow& row : advanced.tools) {
        ordered_json entry = ordered_json::object();
        entry["enabled"] = row.enabled && row.enabled->isChecked();
        entry["path"] = row.path ? row.path->text().toStdString() : std::string();
        overrides[row.member] = std::move(entry);
    }
    ordered_json dem_fill = ordered_json::object();
    for (size_t i = 0; i < std::size(DEM_FILL_FIELDS); ++i) {
        const DemFillField& field = DEM_FILL_FIELDS[i];
        const QPointer<QLineEdit>& entry = advanced.*FILL_ENTRIES[i];
        const auto number = entry ? parse_whole(entry->text().toStdString()) : std::nullopt;
        dem_fill[field.member] = number.value_or(field.default_value);
    }
    dem_fill["deterministic"] = advanced.deterministic && advanced.deterministic->isChecked();

    // Replacing a key keeps its place; a new key goes after the others.
    config["binary_overrides"] = std::move(overrides);
    config["dem_fill"] = std::move(dem_fill);
}

}  // namespace ombrivo
