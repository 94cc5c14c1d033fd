// The two Export buttons of the viewer window: a GeoTIFF copy of one rendered
// hillshade, and any set of rendered hillshades as one KMZ. The KMZ is written
// on a detached worker thread behind a modal progress dialog; the worker never
// touches a widget and hands every change of the dialog to the GUI thread by
// posting.
#include "hillshade_viewer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include "gui/widgets.h"
#include "gui/placement.h"
#include "gui/posting.h"
#include "lidar_core/kmz_export.h"
#include "utils/config.h"
#include "base/text_format.h"

namespace ombrivo {

namespace fs = std::filesystem;

HillshadeViewer::SaveAsHook HillshadeViewer::save_as_hook;

namespace {


const char* const NO_FILES_TEXT = "No hillshade TIF files found in output directory.";
const char* const DESCRIPTION_PLACEHOLDER = "Leave blank or enter description here...";

QString qs(const std::string& s) { return QString::fromStdString(s); }
QString qpath(const fs::path& p) { return QString::fromStdString(p.string()); }

// ---- small widget helpers ------------------------------------------------------

void set_text_colour(QWidget* w, QPalette::ColorRole role, const QColor& colour) {
    QPalette pal = w->palette();
    pal.setColor(role, colour);
    w->setPalette(pal);
}

// A push button `chars` characters wide. Enter in a dialog never presses it by itself.
QPushButton* make_button(const QString& text, int chars, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setAutoDefault(false);
    set_width_in_chars(b, chars);
    return b;
}

// Makes `dialog` modal over the viewer window and places it centred over
// that window once its layout is done.
void place_modal_over(QWidget* dialog, QWidget* owner) {
    dialog->setWindowModality(Qt::ApplicationModal);
    center_over_owner(dialog, owner);
}

// The scrollable column that holds one button per listed hillshade: a white
// area of the given height inside a 1-pixel grey outline and a 2-pixel sunken
// border, with the vertical scroll bar on its right.
void add_file_list(QVBoxLayout* into, QWidget* dialog, int height, const std::vector<QAbstractButton*>& buttons) {
    auto* outline = new QFrame(dialog);
    outline->setFrameStyle(QFrame::Box | QFrame::Plain);
    outline->setLineWidth(1);
    set_text_colour(outline, QPalette::WindowText, QColor("gray"));
    auto* outline_layout = new QVBoxLayout(outline);
    outline_layout->setContentsMargins(0, 0, 0, 0);

    auto* area = new QScrollArea(outline);
    area->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    area->setLineWidth(2);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidgetResizable(true);
    outline_layout->addWidget(area);

    auto* inner = new QWidget;
    inner->setAutoFillBackground(true);
    set_text_colour(inner, QPalette::Window, Qt::white);
    area->viewport()->setAutoFillBackground(true);
    set_text_colour(area->viewport(), QPalette::Window, Qt::white);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(2);
    for (QAbstractButton* b : buttons) column->addWidget(b);
    column->addStretch(1);
    area->setWidget(inner);

    outline->setFixedHeight(height + 2 * area->lineWidth() + 2 * outline->lineWidth());
    into->addWidget(outline);
}

// The start of both selection dialogs: the titled dialog over `owner` at its
// first size, a column with 15-pixel margins, and the bold heading.
struct SelectionDialog {
    QPointer<QDialog> dialog;
    QVBoxLayout* layout = nullptr;
};

SelectionDialog make_selection_dialog(QWidget* owner, const QString& title, QSize size, const QString& heading) {
    SelectionDialog s;
    s.dialog = new QDialog(owner);
    s.dialog->setWindowTitle(title);
    s.dialog->resize(size);
    s.layout = new QVBoxLayout(s.dialog);
    s.layout->setContentsMargins(15, 15, 15, 15);
    auto* label = new QLabel(heading, s.dialog);
    set_font(label, 11, true);
    s.layout->addWidget(label);
    return s;
}

// Two buttons 12 characters wide, side by side at the left of a new row.
std::pair<QPushButton*, QPushButton*> add_button_row(QVBoxLayout* into, QWidget* dialog, const QString& first,
                                                     const QString& second) {
    auto* row = new QHBoxLayout;
    auto* a = make_button(first, 12, dialog);
    auto* b = make_button(second, 12, dialog);
    row->addWidget(a);
    row->addWidget(b);
    row->addStretch(1);
    into->addLayout(row);
    return {a, b};
}

// ---- message boxes and the save-as question --------------------------------------

// A message box owned by `owner` (the viewer window or one of the export
// dialogs), through the application's message-box helper.
void message_over(QWidget* owner, MessageKind kind, const QString& title, const QString& text) {
    show_message(kind, owner, title, text);
}

std::optional<fs::path> ask_save_as(const HillshadeViewer::SaveAsRequest& request) {
    if (HillshadeViewer::save_as_hook) return HillshadeViewer::save_as_hook(request);
    // On the heap and guarded: the owner may go away while the dialog waits,
    // taking the dialog with it.
    QPointer<QFileDialog> dialog = new QFileDialog(request.owner, request.title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    QStringList filters;
    for (const auto& [label, pattern] : request.filetypes) filters << label + " (" + pattern + ")";
    dialog->setNameFilters(filters);
    dialog->setDefaultSuffix(request.default_extension.startsWith('.') ? request.default_extension.mid(1)
                                                                        : request.default_extension);
    dialog->selectFile(request.initial_file);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (!dialog) return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    delete dialog.data();
    if (!accepted || chosen.isEmpty() || chosen.first().isEmpty()) return std::nullopt;
    return fs::path(chosen.first().toStdString());
}

// ---- the hillshade list --------------------------------------------------------

// Every "*.tif" directly in output/hillshades, newest first; files with equal
// times keep the order in which the folder lists them. Like a shell pattern,
// "*.tif" matches no name that starts with a dot, and only regular files
// (or links to them) are listed. A folder that cannot be read lists nothing.
std::vector<fs::path> list_hillshades() {
    const fs::path folder = get_output_dir() / "hillshades";
    struct Entry {
        fs::path path;
        fs::file_time_type modified;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string name = p.filename().string();
        if (name.empty() || name.front() == '.' || name.size() < 4 || name.compare(name.size() - 4, 4, ".tif") != 0) {
            continue;
        }
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec)) continue;
        const auto modified = fs::last_write_time(p, entry_ec);
        if (entry_ec) continue;  // gone meanwhile
        entries.push_back({p, modified});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.modified > b.modified; });
    std::vector<fs::path> out;
    out.reserve(entries.size());
    for (auto& e : entries) out.push_back(std::move(e.path));
    return out;
}

// How a listed file is shown: its layer name with ".tif" ("Classic.tif", the
// preset part for a preset file); a file that follows none of the naming
// patterns keeps its own name, which the layer-name rule gives back as stem.
QString display_name(const fs::path& p) { return qs(layer_name_from_filename(p) + ".tif"); }

// The position of `current` in the list, compared as full path texts.
std::optional<std::size_t> position_of(const std::vector<fs::path>& files, const fs::path& current) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].string() == current.string()) return i;
    }
    return std::nullopt;
}

// ---- copying a GeoTIFF ------------------------------------------------------------

// Copies the file's content, then its access and modification times and its
// permission bits. The times are taken before the copy reads the source, and
// the permission bits come last, since they may make the copy read-only.
void copy_with_times_and_permissions(const fs::path& source, const fs::path& target) {
    const fs::file_time_type modified = fs::last_write_time(source);
    const fs::perms permissions = fs::status(source).permissions();
    const QDateTime accessed = QFileInfo(qpath(source)).fileTime(QFileDevice::FileAccessTime);

    fs::copy_file(source, target, fs::copy_options::overwrite_existing);

    if (accessed.isValid()) {
        QFile copy(qpath(target));
        if (!copy.open(QIODevice::ReadOnly) || !copy.setFileTime(accessed, QFileDevice::FileAccessTime)) {
            throw fs::filesystem_error("cannot set the access time: " + copy.errorString().toStdString(), target,
                                       std::make_error_code(std::errc::io_error));
        }
    }
    fs::last_write_time(target, modified);
    fs::permissions(target, permissions, fs::perm_options::replace);
}

// ---- values of the result record -----------------------------------------------------

const ordered_json* metadata_member(const ordered_json& record, const char* key) {
    if (!record.is_object()) return nullptr;
    auto md = record.find("metadata");
    if (md == record.end() || !md->is_object()) return nullptr;
    auto v = md->find(key);
    if (v == md->end() || !v->is_number()) return nullptr;
    return &*v;
}

double metadata_number(const ordered_json& record, const char* key) {
    const ordered_json* v = metadata_member(record, key);
    return v ? v->get<double>() : 0.0;
}

// A number of the record as it reads in a name: a whole number as stored
// ("1"), a real in the number text form ("0.5", "1.0"); a missing value is
// the whole number 0.
std::string metadata_text(const ordered_json& record, const char* key) {
    const ordered_json* v = metadata_member(record, key);
    if (!v) return "0";
    if (v->is_number_unsigned()) return std::to_string(v->get<std::uint64_t>());
    if (v->is_number_integer()) return std::to_string(v->get<std::int64_t>());
    return format_number(v->get<double>());
}

// "{lat:.4f}_{lon:.4f}_{sqmi}sqmi.kmz"
std::string default_kmz_name(const ordered_json& record) {
    return format_fixed(metadata_number(record, "center_lat"), 4) + "_" +
           format_fixed(metadata_number(record, "center_lon"), 4) + "_" + metadata_text(record, "size_sqmi") +
           "sqmi.kmz";
}

// "{lat:.4f}, {lon:.4f} {sqmi}sqmi"
std::string kmz_document_name(const ordered_json& record) {
    return format_fixed(metadata_number(record, "center_lat"), 4) + ", " +
           format_fixed(metadata_number(record, "center_lon"), 4) + " " + metadata_text(record, "size_sqmi") +
           "sqmi";
}

// ---- posting from the export worker -------------------------------------------------

// The widgets of the "Exporting KMZ" dialog; valid while the dialog exists.
struct ProgressWidgets {
    QDialog* dialog = nullptr;
    QLabel* status = nullptr;
    QProgressBar* bar = nullptr;
    QLabel* file_line = nullptr;

    void show(const std::string& status_text, const std::string& file_text, double percent) const {
        status->setText(qs(status_text));
        file_line->setText(qs(file_text));
        bar->setValue(static_cast<int>(std::lround(std::clamp(percent, 0.0, 100.0))));
    }
};

// What the worker leaves for the GUI thread: written before the worker posts
// the dialog's destruction, read only after that destruction.
struct ExportOutcome {
    std::optional<std::string> error;
};

ProgressWidgets make_progress_dialog(QWidget* owner) {
    ProgressWidgets w;
    w.dialog = new QDialog(owner);
    w.dialog->setWindowTitle("Exporting KMZ");
    w.dialog->setFixedSize(450, 150);
    auto* layout = new QVBoxLayout(w.dialog);
    layout->setContentsMargins(20, 20, 20, 20);

    w.status = new QLabel("Preparing export...", w.dialog);
    set_font(w.status, 10);
    layout->addWidget(w.status);

    w.bar = new QProgressBar(w.dialog);
    w.bar->setRange(0, 100);
    w.bar->setValue(0);
    w.bar->setFixedWidth(400);
    layout->addWidget(w.bar);

    w.file_line = new QLabel(w.dialog);
    make_grey_note(w.file_line);
    layout->addWidget(w.file_line);
    layout->addStretch(1);

    // The export cannot be cancelled, and the code that waits for the dialog
    // expects it to go only through the worker's last post: a close request
    // of the window manager (or Escape) is ignored.
    watch_events(w.dialog, [](QObject*, QEvent* e) {
        if (e->type() == QEvent::Close) {
            e->ignore();
            return true;
        }
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) return true;
        return false;
    });
    return w;
}

// Runs on the export worker thread: writes the KMZ and posts every change of
// the progress dialog, then, half a second after the outcome, its destruction.
void run_export(const std::vector<fs::path>& files, const fs::path& target, const std::string& description,
                const std::string& document_name, const WindowPoster& post, const ProgressWidgets& widgets,
                const std::shared_ptr<ExportOutcome>& outcome) {
    try {
        tifs_to_kmz(files, target, description, document_name, {}, [&](int current, int total) {
            if (total <= 0) return;
            const KmzProgressView view = kmz_progress_view(current, total, files);
            post([widgets, view] { widgets.show(view.status, view.file_line, view.percent); });
        });
        const std::string done = std::to_string(files.size()) + " layer(s) exported";
        post([widgets, done] { widgets.show("Export complete!", done, 100.0); });
    } catch (const std::exception& e) {
        outcome->error = e.what();
    } catch (...) {
        outcome->error = "Unknown error";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    post([widgets] {
        // Off the screen first, so the input grab is released before it goes.
        widgets.dialog->hide();
        delete widgets.dialog;
    });
}

}  // namespace

// ---- GeoTIFF export -------------------------------------------------------------------

void HillshadeViewer::_on_export_tif() {
    try {
        _show_tif_export_dialog();
    } catch (const std::exception& e) {
        // Only the output folder itself can fail here (it cannot be made).
        if (window_) _message(MessageKind::error, "Export Failed", qs(std::string("Failed to export TIF:\n\n") + e.what()));
    }
}

std::optional<fs::path> HillshadeViewer::_show_tif_export_dialog() {
    const std::vector<fs::path> files = list_hillshades();
    if (files.empty()) {
        _message(MessageKind::warning, "No Files", NO_FILES_TEXT);
        return std::nullopt;
    }

    const auto [dialog, layout] =
        make_selection_dialog(window_, "Export to TIF", QSize(520, 420), "Select a hillshade to export:");

    auto* group = new QButtonGroup(dialog);
    std::vector<QAbstractButton*> radios;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto* r = new QRadioButton(display_name(files[i]));
        group->addButton(r, static_cast<int>(i));
        radios.push_back(r);
    }
    add_file_list(layout, dialog, 120, radios);
    radios[position_of(files, current_hillshade).value_or(0)]->setChecked(true);

    const auto [download, close] = add_button_row(layout, dialog, "Download", "Close");
    layout->addStretch(1);

    std::optional<fs::path> selected;
    QObject::connect(download, &QPushButton::clicked, dialog, [&selected, &files, group, d = dialog.data()] {
        const int id = group->checkedId();
        if (id < 0) return;
        const fs::path source = files[static_cast<std::size_t>(id)];
        selected = source;
        std::error_code ec;
        if (!fs::exists(source, ec)) {
            message_over(d, MessageKind::warning, "Missing File", "Selected hillshade file no longer exists.");
            return;
        }
        const SaveAsRequest request{d,
                                    "Save Hillshade TIF",
                                    ".tif",
                                    {{"GeoTIFF files", "*.tif"}, {"All files", "*.*"}},
                                    qpath(source.filename())};
        const std::optional<fs::path> target = ask_save_as(request);
        if (!target) return;
        try {
            copy_with_times_and_permissions(source, *target);
            message_over(d, MessageKind::information, "Export Complete", "Hillshade saved to:\n" + qpath(*target));
        } catch (const std::exception& e) {
            message_over(d, MessageKind::error, "Export Failed", qs(std::string("Failed to export TIF:\n\n") + e.what()));
        }
    });
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);

    _run_selection_dialog(dialog);
    return selected;
}

// ---- KMZ selection --------------------------------------------------------------------

std::optional<HillshadeViewer::KmzSelection> HillshadeViewer::_show_kmz_export_dialog() {
    const std::vector<fs::path> files = list_hillshades();
    if (files.empty()) {
        _message(MessageKind::warning, "No Files", NO_FILES_TEXT);
        return std::nullopt;
    }

    const auto [dialog, layout] =
        make_selection_dialog(window_, "Export to KMZ", QSize(700, 500), "Select hillshade files to export:");

    const std::optional<std::size_t> current = position_of(files, current_hillshade);
    std::vector<QCheckBox*> boxes;
    std::vector<QAbstractButton*> as_buttons;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto* box = new QCheckBox(display_name(files[i]));
        box->setChecked(current && *current == i);
        boxes.push_back(box);
        as_buttons.push_back(box);
    }
    add_file_list(layout, dialog, 100, as_buttons);

    const auto [select_all, deselect_all] = add_button_row(layout, dialog, "Select All", "Deselect All");
    QObject::connect(select_all, &QPushButton::clicked, dialog, [boxes] {
        for (QCheckBox* b : boxes) b->setChecked(true);
    });
    QObject::connect(deselect_all, &QPushButton::clicked, dialog, [boxes] {
        for (QCheckBox* b : boxes) b->setChecked(false);
    });

    auto* frame = new QGroupBox("Description (optional)", dialog);
    auto* frame_layout = new QVBoxLayout(frame);
    auto* prompt = new QLabel("Enter a custom description for the KMZ file(s):", frame);
    set_font(prompt, 9);
    frame_layout->addWidget(prompt);
    auto* description = new QPlainTextEdit(frame);
    set_font(description, 10);
    description->setWordWrapMode(QTextOption::WordWrap);
    description->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    description->setFixedHeight(description->fontMetrics().lineSpacing() * 3 + 2 * description->frameWidth() +
                                2 * static_cast<int>(description->document()->documentMargin()));
    description->setPlainText(DESCRIPTION_PLACEHOLDER);
    set_text_colour(description, QPalette::Text, QColor("gray"));
    frame_layout->addWidget(description);
    layout->addWidget(frame);

    // The placeholder is real text in grey: it goes when the box gets the
    // focus, and comes back when the box is left empty (or blank).
    watch_events(description, [description](QObject*, QEvent* e) {
        if (e->type() == QEvent::FocusIn && description->toPlainText() == DESCRIPTION_PLACEHOLDER) {
            description->clear();
            set_text_colour(description, QPalette::Text, Qt::black);
        } else if (e->type() == QEvent::FocusOut && description->toPlainText().trimmed().isEmpty()) {
            description->setPlainText(DESCRIPTION_PLACEHOLDER);
            set_text_colour(description, QPalette::Text, QColor("gray"));
        }
        return false;
    });

    const auto [ok, cancel] = add_button_row(layout, dialog, "OK", "Cancel");
    layout->addStretch(1);

    std::optional<KmzSelection> result;
    QObject::connect(ok, &QPushButton::clicked, dialog, [&result, &files, boxes, description, d = dialog.data()] {
        KmzSelection chosen;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i]->isChecked()) chosen.files.push_back(files[i]);
        }
        if (chosen.files.empty()) {
            message_over(d, MessageKind::warning, "No Selection", "Please select at least one file to export.");
            return;
        }
        const QString text = description->toPlainText().trimmed();
        if (text != DESCRIPTION_PLACEHOLDER) chosen.description = text.toStdString();
        result = std::move(chosen);
        d->accept();
    });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);

    _run_selection_dialog(dialog);
    return result;
}

void HillshadeViewer::_run_selection_dialog(const QPointer<QDialog>& dialog) {
    place_modal_over(dialog, window_);
    export_dialog = dialog.data();
    dialog->exec();
    // The viewer (and with it the dialog) may have gone while the dialog was up.
    if (dialog) delete dialog.data();
}

// ---- KMZ export -----------------------------------------------------------------------

void HillshadeViewer::_on_export_kmz() {
    // This viewer may be destroyed with its window while a dialog waits; the
    // guard is a local so it can be asked without touching the viewer.
    const QPointer<QWidget> viewer_window = window_;
    std::optional<KmzSelection> selection;
    try {
        selection = _show_kmz_export_dialog();
    } catch (const std::exception& e) {
        // Only the output folder itself can fail here (it cannot be made).
        if (viewer_window) {
            _message(MessageKind::error, "Export Failed", qs(std::string("Failed to export KMZ:\n\n") + e.what()));
        }
        return;
    }
    if (!selection || !viewer_window) return;

    const SaveAsRequest request{window_,
                                "Save KMZ File",
                                ".kmz",
                                {{"KMZ files", "*.kmz"}, {"All files", "*.*"}},
                                qs(default_kmz_name(metadata))};
    const std::optional<fs::path> target = ask_save_as(request);
    if (!target || !viewer_window) return;

    const ProgressWidgets widgets = make_progress_dialog(window_);
    const QPointer<QDialog> dialog = widgets.dialog;
    place_modal_over(widgets.dialog, window_);
    export_dialog = widgets.dialog;
    widgets.dialog->show();

    const std::size_t count = selection->files.size();
    auto outcome = std::make_shared<ExportOutcome>();
    try {
        std::thread(run_export, selection->files, *target, selection->description, kmz_document_name(metadata),
                    WindowPoster(widgets.dialog), widgets, outcome)
            .detach();
    } catch (const std::system_error& e) {
        // No worker, so nothing would ever take the dialog down.
        delete widgets.dialog;
        _message(MessageKind::error, "Export Failed", qs(std::string("Failed to export KMZ:\n\n") + e.what()));
        return;
    }

    // Wait, with the event loop running, until the worker's last post has
    // destroyed the dialog (or the viewer has gone, taking the dialog along).
    if (dialog) {
        QEventLoop wait;
        QObject::connect(dialog.data(), &QObject::destroyed, &wait, &QEventLoop::quit);
        wait.exec(QEventLoop::DialogExec);
    }
    if (!viewer_window) return;

    if (outcome->error) {
        _message(MessageKind::error, "Export Failed", qs("Failed to export KMZ:\n\n" + *outcome->error));
    } else {
        _message(MessageKind::information, "Success",
                 qs("KMZ file with " + std::to_string(count) + " layer(s) saved to:\n") + qpath(*target));
    }
}

}  // namespace ombrivo
