#include "gui/prompts.h"

#include <vector>

#include <QAbstractButton>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QMessageBox>

#include "base/files.h"
#include "gui/placement.h"
#include "gui/widgets.h"
#include "system/platform.h"

namespace ombrivo {

namespace {

QMessageBox::Icon icon_for(MessageKind kind) {
    switch (kind) {
        case MessageKind::information: return QMessageBox::Information;
        case MessageKind::warning: return QMessageBox::Warning;
        case MessageKind::error: return QMessageBox::Critical;
        case MessageKind::yes_no: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

QString choose_open_file(QWidget* owner, const QString& title) {
    if (prompt_hook.open_file) return prompt_hook.open_file(OpenFileRequest{owner, title});
    return QFileDialog::getOpenFileName(owner, title);
}

namespace {

// The boxes show_message has open, innermost last.
std::vector<QPointer<QMessageBox>>& open_boxes() {
    static std::vector<QPointer<QMessageBox>> boxes;
    return boxes;
}

// The innermost box show_message has open, or null.
QMessageBox* innermost_box() {
    auto& boxes = open_boxes();
    while (!boxes.empty() && !boxes.back()) boxes.pop_back();
    return boxes.empty() ? nullptr : boxes.back().data();
}

}  // namespace

bool retitle_open_message(const QString& title, const QString& text) {
    QMessageBox* box = innermost_box();
    if (!box) return false;
    box->setWindowTitle(title);
    box->setText(text);
    return true;
}

bool raise_open_message() {
    QMessageBox* box = innermost_box();
    if (!box) return false;
    box->raise();
    box->activateWindow();
    return true;
}

bool show_message(MessageKind kind, QWidget* owner, const QString& title, const QString& text,
                  const QString& details) {
    if (prompt_hook.message) return prompt_hook.message(ShownMessage{kind, owner, title, text, details});
    const bool question = kind == MessageKind::yes_no;
    // On the heap and guarded: the owner may be destroyed while the box waits
    // (a run ending closes its progress dialog), taking the box with it.
    QPointer<QMessageBox> box = new QMessageBox(
        icon_for(kind), title, text, question ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, owner);
    box->setDefaultButton(question ? QMessageBox::Yes : QMessageBox::Ok);
    if (!details.isEmpty()) box->setDetailedText(details);
    // Not Qt-modal: Qt would drop the window manager's close request to every
    // window the box blocks, and closing the main window (or the viewer)
    // must reach its own close logic while a box is open. The box holds the
    // input grab instead. A box that goes with its owner (a quit) was not
    // answered: that counts as a rejection, "No" for a question.
    hold_input_grab(box, owner);
    open_boxes().push_back(box);
    wait_for_dialog(box);
    std::erase(open_boxes(), box);
    bool answer = false;
    if (box) {
        // Escape and the box's own close request click its escape button
        // ("No", or "OK" where that is the only one).
        QAbstractButton* clicked = box->clickedButton();
        answer = clicked && box->standardButton(clicked) == (question ? QMessageBox::Yes : QMessageBox::Ok);
        delete box.data();
    }
    return answer;
}

bool show_message(MessageKind kind, QWidget* owner, const std::string& title, const std::string& text,
                  const std::string& details) {
    // The strings are read as UTF-8.
    return show_message(kind, owner, QString::fromStdString(title), QString::fromStdString(text),
                        QString::fromStdString(details));
}

namespace {

// The folder of the file chosen last in a save dialog, for the next one.
std::filesystem::path& last_save_folder() {
    static std::filesystem::path folder;
    return folder;
}

std::optional<std::filesystem::path> remembered(std::optional<std::filesystem::path> chosen) {
    // "/data/out/relief.tif" leaves "/data/out" for next time. A cancelled prompt or a bare file
    // name keeps the folder remembered before.
    if (chosen && chosen->has_parent_path()) last_save_folder() = chosen->parent_path();
    return chosen;
}

// Where a save dialog starts before the user has chosen any folder: the
// user's documents folder, or the home folder when there is none. Never the
// toolkit's own start, the working folder, which in a development run is the
// source tree.
std::filesystem::path first_save_folder() {
    // The toolkit knows the documents folder by the system's own rules (the
    // XDG user folders, with their translated names; Windows' known folders).
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) return path_from_qstring(documents);
    return current_platform()->home;
}

}  // namespace

std::optional<std::filesystem::path> ask_save_as(const SaveAsRequest& asked) {
    SaveAsRequest request = asked;
    if (request.folder.empty()) request.folder = last_save_folder();
    if (request.folder.empty()) request.folder = first_save_folder();
    if (prompt_hook.save_as) return remembered(prompt_hook.save_as(request));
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
    if (!request.folder.empty()) dialog->setDirectory(path_qstring(request.folder));
    dialog->selectFile(request.initial_file);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (!dialog) return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    delete dialog.data();
    if (!accepted || chosen.isEmpty() || chosen.first().isEmpty()) return std::nullopt;
    return remembered(path_from_qstring(chosen.first()));
}

}  // namespace ombrivo
