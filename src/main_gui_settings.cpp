// OmbrivoApp: the advanced settings dialog (gui/advanced_settings): opening
// it, its buttons, and storing what it holds.
#include <QCheckBox>
#include <QDialog>
#include <QPushButton>

#include "gui/advanced_settings.h"
#include "gui/placement.h"
#include "gui/prompts.h"
#include "main_gui.h"
#include "utils/config.h"

namespace ombrivo {

void OmbrivoApp::_show_advanced_settings() {
    if (advanced.dialog) {
        advanced.dialog->raise();
        return;
    }
    advanced = build_advanced_settings(root, config, show_log_var);
    QDialog* dialog = advanced.dialog;
    // Logging: the check box acts at once and is never stored.
    QObject::connect(advanced.show_log, &QCheckBox::toggled, dialog, [this](bool on) {
        show_log_var = on;
        _toggle_log_window();
    });
    QObject::connect(advanced.reset_btn, &QPushButton::clicked, dialog, [this] { _reset_dem_fill_defaults(); });
    QObject::connect(advanced.save_btn, &QPushButton::clicked, dialog, [this] { _on_advanced_save(); });
    QObject::connect(advanced.cancel_btn, &QPushButton::clicked, dialog, [this] { _on_advanced_cancel(); });
    // The window manager's close request keeps the edits, without the
    // message of "Save and close"; Escape is "Close without saving", as
    // Cancel is in every dialog.
    route_close_request(dialog, [this] { _on_advanced_close(); }, [this] { _on_advanced_cancel(); });

    center_over_owner(dialog, root);
    dialog->show();
}

void OmbrivoApp::_reset_dem_fill_defaults() {
    if (advanced.dialog) reset_dem_fill_entries(advanced);
}

void OmbrivoApp::_store_advanced_settings() {
    if (!advanced.dialog) return;
    store_advanced_settings(advanced, config);
    save_config(config);
}

void OmbrivoApp::_on_advanced_save() {
    if (advanced.dialog && !accept_advanced_settings(advanced)) return;
    _store_advanced_settings();
    _on_advanced_cancel();
    show_message(MessageKind::information, root, QStringLiteral("Settings Saved"),
                 QStringLiteral("Advanced settings have been saved.\n\nChanges will take effect on the next processing run."));
}

void OmbrivoApp::_on_advanced_close() {
    // A quit stores what it can and never waits for the fields to be mended.
    if (advanced.dialog && !_closing && !accept_advanced_settings(advanced)) return;
    _store_advanced_settings();
    _on_advanced_cancel();
}

void OmbrivoApp::_on_advanced_cancel() {
    if (advanced.dialog) {
        advanced.dialog->hide();
        advanced.dialog->deleteLater();
    }
    advanced = AdvancedSettingsForm{};
}

}  // namespace ombrivo
