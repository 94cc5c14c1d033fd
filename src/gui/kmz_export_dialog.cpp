#include "gui/placement.h"
#include "gui/kmz_export_dialog.h"
#include "base/failures.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <variant>

#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "base/files.h"
#include "base/text_format.h"
#include "gui/hillshade_picker.h"
#include "gui/posting.h"
#include "gui/prompts.h"
#include "gui/widgets.h"
#include "lidar_core/kmz_export.h"
#include "lidar_core/run_record.h"

namespace ombrivo {

namespace fs = std::filesystem;

namespace {

const char* const DESCRIPTION_PLACEHOLDER = "Leave blank or enter description here...";

// A number of the record as it reads in a name: a whole number as stored
// ("1"), a real in the number text form ("0.5", "1.0"); a missing value is
// the whole number 0.
std::string metadata_text(const ordered_json& record, const char* key) {
    const ordered_json* v = run_metadata_number(record, key);
    if (!v) return "0";
    if (v->is_number_unsigned()) return std::to_string(v->get<std::uint64_t>());
    if (v->is_number_integer()) return std::to_string(v->get<std::int64_t>());
    return format_number(v->get<double>());
}

// The description box. Its placeholder is real text in grey: it goes when
// the box gets the focus, and comes back when the box is left empty (or
// blank).
class DescriptionEdit : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    void focusInEvent(QFocusEvent* event) override {
        if (toPlainText() == DESCRIPTION_PLACEHOLDER) {
            clear();
            set_text_colour(this, QPalette::Text, Qt::black);
        }
        QPlainTextEdit::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        if (toPlainText().trimmed().isEmpty()) {
            setPlainText(DESCRIPTION_PLACEHOLDER);
            set_text_colour(this, QPalette::Text, QColor("gray"));
        }
        QPlainTextEdit::focusOutEvent(event);
    }
};

// The widgets of the "Exporting KMZ" dialog; valid while the dialog exists.
struct ProgressWidgets {
    QDialog* dialog = nullptr;
    QLabel* status = nullptr;
    QProgressBar* bar = nullptr;
    QLabel* file_line = nullptr;

    void show(const std::string& status_text, const std::string& file_text, double percent) const {
        status->setText(QString::fromStdString(status_text));
        file_line->setText(QString::fromStdString(file_text));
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
    w.dialog = make_dialog(owner);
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
    route_close_request(w.dialog, [] {});
    return w;
}

// Runs on the export worker thread: writes the KMZ and posts every change of
// the progress dialog, then its destruction half a second after the outcome.
void run_export(const std::vector<fs::path>& files, const fs::path& target, const std::string& description,
                const std::string& document_name, const WindowPoster& post, const ProgressWidgets& widgets,
                const std::shared_ptr<ExportOutcome>& outcome, const std::vector<Waypoint>& placemarks) {
    try {
        tifs_to_kmz(
            files, target, description, document_name, {},
            [&](int current, int total) {
                if (total <= 0) return;
                const KmzProgressView view = kmz_progress_view(current, total, files);
                post([widgets, view] { widgets.show(view.status, view.file_line, view.percent); });
            },
            placemarks);
        const std::string done = std::to_string(files.size()) + " layer(s) exported";
        post([widgets, done] { widgets.show("Export complete!", done, 100.0); });
    } catch (const FileSystemFailure& e) {
        outcome->error = write_failure_sentence(target, e.what(), e.code());
    } catch (const std::system_error& e) {
        outcome->error = write_failure_sentence(target, e.what(), e.code());
    } catch (const std::exception& e) {
        outcome->error = write_failure_sentence(target, e.what());
    } catch (...) {
        outcome->error = "Unknown error";
    }
    // The worker is done here; the dialog stays half a second on a timer of
    // its own (gone with the dialog, should the owner take it first).
    post([widgets] {
        QTimer::singleShot(500, widgets.dialog, [dialog = widgets.dialog] {
            // Off the screen first, so the input grab is released before it goes.
            dialog->hide();
            delete dialog;
        });
    });
}

}  // namespace

// "{lat:.4f}_{lon:.4f}_{sqmi}sqmi.kmz"
std::string default_kmz_name(const ordered_json& record) {
    return format_fixed(run_metadata_real(record, "center_lat"), 4) + "_" +
           format_fixed(run_metadata_real(record, "center_lon"), 4) + "_" + metadata_text(record, "size_sqmi") +
           "sqmi.kmz";
}

// "{lat:.4f}, {lon:.4f} {sqmi}sqmi"
std::string kmz_document_name(const ordered_json& record) {
    return format_fixed(run_metadata_real(record, "center_lat"), 4) + ", " +
           format_fixed(run_metadata_real(record, "center_lon"), 4) + " " + metadata_text(record, "size_sqmi") +
           "sqmi";
}

std::optional<KmzSelection> run_kmz_selection_dialog(QWidget* owner, const fs::path& current_file,
                                                     QPointer<QWidget>& shown) {
    std::vector<fs::path> files = list_hillshades();
    if (files.empty()) {
        const InputMessage m = no_files_message();
        show_message(MessageKind::warning, owner, QString::fromStdString(m.title), QString::fromStdString(m.text));
        return std::nullopt;
    }
    // The filled-cell masks of the DEMs come last, unchecked: a layer to lay
    // over the others in Google Earth.
    for (fs::path& mask : list_filled_cell_masks()) files.push_back(std::move(mask));

    const auto [dialog, layout] =
        make_selection_dialog(owner, "Export to KMZ", QSize(700, 500), "Select hillshade files to export:");

    // The boxes show the choice and change it; the dialog asks it on OK.
    auto choice = std::make_shared<KmzChoice>(files, current_file);
    std::vector<QCheckBox*> boxes;
    std::vector<QAbstractButton*> as_buttons;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto* box = new QCheckBox(hillshade_display_name(files[i]));
        box->setChecked(choice->ticked(i));
        QObject::connect(box, &QCheckBox::toggled, dialog, [choice, i](bool on) { choice->tick(i, on); });
        boxes.push_back(box);
        as_buttons.push_back(box);
    }
    add_file_list(layout, dialog, FILE_LIST_ROWS, as_buttons);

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
    auto* description = new DescriptionEdit(frame);
    set_font(description, 10);
    description->setWordWrapMode(QTextOption::WordWrap);
    description->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    description->setFixedHeight(description->fontMetrics().lineSpacing() * 3 + 2 * description->frameWidth() +
                                2 * static_cast<int>(description->document()->documentMargin()));
    description->setPlainText(DESCRIPTION_PLACEHOLDER);
    set_text_colour(description, QPalette::Text, QColor("gray"));
    frame_layout->addWidget(description);
    layout->addWidget(frame);


    const auto [ok, cancel] = add_button_row(layout, dialog, "OK", "Cancel");
    layout->addStretch(1);

    std::optional<KmzSelection> result;
    QObject::connect(ok, &QPushButton::clicked, dialog, [&result, choice, description, d = dialog.data()] {
        const QString text = description->toPlainText().trimmed();
        const auto accepted = choice->accept(text == DESCRIPTION_PLACEHOLDER ? std::string() : text.toStdString());
        if (const auto* m = std::get_if<InputMessage>(&accepted)) {
            show_message(MessageKind::warning, d, QString::fromStdString(m->title), QString::fromStdString(m->text));
            return;
        }
        result = std::get<KmzSelection>(accepted);
        d->accept();
    });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);

    run_selection_dialog(dialog, owner, shown);
    return result;
}


std::optional<std::string> export_kmz_with_progress(QWidget* owner, const KmzSelection& selection,
                                                    const fs::path& target, const std::string& document_name,
                                                    QPointer<QWidget>& shown, const std::vector<Waypoint>& placemarks) {
    const ProgressWidgets widgets = make_progress_dialog(owner);
    const QPointer<QDialog> dialog = widgets.dialog;
    hold_input_grab(widgets.dialog, owner);
    center_over_owner(widgets.dialog, owner);
    shown = widgets.dialog;
    widgets.dialog->show();

    auto outcome = std::make_shared<ExportOutcome>();
    try {
        std::thread(run_export, selection.files, target, selection.description, document_name,
                    WindowPoster(widgets.dialog), widgets, outcome, placemarks)
            .detach();
    } catch (const std::system_error&) {
        // No worker, so nothing would ever take the dialog down.
        delete widgets.dialog;
        throw;
    }

    // Wait, with the event loop running, until the worker's last post has
    // destroyed the dialog (or the owner has gone, taking the dialog along).
    if (dialog) {
        QEventLoop wait;
        QObject::connect(dialog.data(), &QObject::destroyed, &wait, &QEventLoop::quit);
        wait.exec(QEventLoop::DialogExec);
    }
    return outcome->error;
}

}  // namespace ombrivo
