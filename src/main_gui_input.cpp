// OmbrivoApp: the location (restore and store), paste, Generate and the
// choice of a collection.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "gui/dataset_choice.h"
#include "gui/prompts.h"
#include "gui/placement.h"
#include "gui/widgets.h"
#include "main_gui.h"
#include "utils/config.h"
#include "base/failures.h"
#include "base/text.h"
#include "base/text_format.h"

namespace ombrivo {

namespace {

const char* const EXPECTED_FORMAT =
    "\n\nExpected format:\n37.1032, -90.4558\nor\n37.1032 -90.4558\nor Google Earth KML placemark";

}  // namespace

double parse_number(const std::string& text, const char* field) {
    if (const auto value = parse_real(text)) return *value;
    throw InvalidValueFailure(std::string(field) + ": \"" + text + "\" is not a number");
}

QString size_text_from_setting(const ordered_json& size_sqmi) {
    if (size_sqmi.is_number_float()) return QString::fromStdString(format_number(size_sqmi.get<double>()));
    if (size_sqmi.is_number_integer()) return QString::fromStdString(size_sqmi.dump());
    if (size_sqmi.is_string()) return QString::fromStdString(size_sqmi.get<std::string>());
    return QStringLiteral("0.25");
}

void OmbrivoApp::_load_last_location() {
    auto it = config.find("last_location");
    if (it != config.end() && it->is_object() && !it->empty()) {
        auto size = it->find("size_sqmi");
        _set_size_var(size != it->end() ? size_text_from_setting(*size) : QStringLiteral("0.25"));
    }
    // Smart selection starts on at every start, whatever the settings say.
    if (smart_select_check) smart_select_check->setChecked(true);
}

void OmbrivoApp::_save_current_location() {
    try {
        const double lat = parse_number(lat_var().toStdString());
        const double lon = parse_number(lon_var().toStdString());
        const double size = parse_number(size_var.toStdString());
        ordered_json location = ordered_json::object();
        location["lat"] = lat;
        location["lon"] = lon;
        location["size_sqmi"] = size;
        auto prefs = config.find("preferences");
        if (prefs != config.end() && !prefs->is_object()) {
            throw InvalidValueFailure("the preferences setting is not an object");
        }
        config["last_location"] = std::move(location);
        config["preferences"]["smart_select"] = smart_select_var();
        save_config(config);
    } catch (const std::exception& e) {
        std::cout << "Warning: Could not save location (" << e.what() << ")" << std::endl;
    }
}

void OmbrivoApp::_paste_coordinates() {
    auto error = [this](const QString& title, const QString& text) {
        show_message(MessageKind::error, root, title, text);
    };
    try {
        const QMimeData* data = QApplication::clipboard() ? QApplication::clipboard()->mimeData() : nullptr;
        if (!data || !data->hasText()) {
            error(QStringLiteral("Clipboard error"), QStringLiteral("Could not access clipboard."));
            return;
        }
        // White space here is any Unicode space (a copied web page may hold
        // no-break spaces between the numbers).
        const QString text = data->text().trimmed();
        if (text.isEmpty()) {
            show_message(MessageKind::information, root, QStringLiteral("Empty clipboard"),
                         QStringLiteral("Clipboard is empty."));
            return;
        }

        // Google Earth's KML placemark: longitude first.
        if (text.contains(QLatin1String("<coordinates>")) && text.contains(QLatin1String("</coordinates>"))) {
            static const QRegularExpression kml(QStringLiteral(R"(<coordinates>([0-9\-.,\s]+)</coordinates>)"),
                                                QRegularExpression::UseUnicodePropertiesOption);
            const QRegularExpressionMatch match = kml.match(text);
            if (match.hasMatch()) {
                // Every comma splits, keeping empty pieces (",," and a trailing comma).
                const QStringList pieces = match.captured(1).trimmed().split(QLatin1Char(','));
                if (pieces.size() >= 2) {
                    try {
                        const double lon = parse_number(pieces[0].trimmed().toStdString());
                        const double lat = parse_number(pieces[1].trimmed().toStdString());
                        lat_entry->setText(QString::fromStdString(format_number(lat)));
                        lon_entry->setText(QString::fromStdString(format_number(lon)));
                        return;
                    } catch (const InvalidValueFailure&) {
                        // Not numbers after all: try the plain form on the whole text.
                    }
                }
            }
        }

        // A plain pair: latitude first, separated by commas and/or white space.
        QStringList tokens;
        QString token;
        for (const QChar c : text) {
            if (c == QLatin1Char(',') || c.isSpace()) {
                if (!token.isEmpty()) tokens << token;
                token.clear();
            } else {
                token += c;
            }
        }
        if (!token.isEmpty()) tokens << token;
        if (tokens.size() < 2) {
            error(QStringLiteral("Invalid format"),
                  QStringLiteral("Could not find two coordinate values.") + QString::fromLatin1(EXPECTED_FORMAT));
            return;
        }
        try {
            parse_number(tokens[0].toStdString());
            parse_number(tokens[1].toStdString());
        } catch (const InvalidValueFailure&) {
            error(QStringLiteral("Invalid format"),
                  QStringLiteral("Could not parse coordinates.") + QString::fromLatin1(EXPECTED_FORMAT));
            return;
        }
        lat_entry->setText(tokens[0]);
        lon_entry->setText(tokens[1]);
    } catch (const std::exception& e) {
        error(QStringLiteral("Error"), QStringLiteral("Could not paste coordinates: ") + QString::fromUtf8(e.what()));
    }
}

std::optional<int> OmbrivoApp::_show_dataset_selection_dialog(const DatasetListing& datasets) {
    const std::optional<int> chosen = choose_dataset(root, datasets, selection_dialog);
    if (_closing) return std::nullopt;
    return chosen;
}

void OmbrivoApp::_on_generate_clicked() {
    if (is_processing) {
        show_message(MessageKind::warning, root, QStringLiteral("Processing"),
                     QStringLiteral("Processing is already in progress. Please wait."));
        return;
    }
    const std::string lat_text = lat_var().trimmed().toStdString();
    const std::string lon_text = lon_var().trimmed().toStdString();
    if (lat_text.empty() || lon_text.empty()) {
        show_message(MessageKind::error, root, QStringLiteral("Missing Coordinates"),
                     QStringLiteral("Please enter or paste your latitude and longitude coordinates.\n\n"
                                    "You can use the 'Paste Coordinates' button to quickly fill both fields."));
        return;
    }

    double lat = 0, lon = 0, size = 0;
    try {
        lat = parse_number(lat_text, "Latitude");
        lon = parse_number(lon_text, "Longitude");
        size = parse_number(size_var.toStdString(), "Area size");
        // Written so that NaN fails every test.
        if (!(lat >= -90 && lat <= 90)) throw InvalidValueFailure("Latitude must be between -90 and 90");
        if (!(lon >= -180 && lon <= 180)) throw InvalidValueFailure("Longitude must be between -180 and 180");
        if (size != 0.25 && size != 0.5 && size != 1.0) throw InvalidValueFailure("Invalid area size");
    } catch (const InvalidValueFailure& e) {
        show_message(MessageKind::error, root, QStringLiteral("Invalid Input"),
                     QStringLiteral("Please check your input:\n\n") + QString::fromStdString(e.message()));
        return;
    }

    // Stored before any listing: it holds even when the listing fails or the
    // user declines the choice.
    _save_current_location();

    const bool smart_select = smart_select_var();
    int rank = 0;
    if (!smart_select) {
        DatasetListing datasets;
        try {
            datasets = _list_datasets(lat, lon, size);
        } catch (const std::exception& e) {
            show_message(MessageKind::error, root, QStringLiteral("Error"),
                         QStringLiteral("Failed to find datasets:\n\n") + QString::fromUtf8(e.what()));
            return;
        }
        if (datasets.empty()) {
            show_message(MessageKind::error, root, QStringLiteral("No Data Available"),
                         QStringLiteral("No LiDAR data available for this location.\n\n"
                                        "Try a different area or check that you're within the United States."));
            return;
        }
        if (datasets.size() > 1) {
            const std::optional<int> chosen = _show_dataset_selection_dialog(datasets);
            if (!chosen) return;
            rank = *chosen;
        }
    }
    if (_closing) return;
    _launch(lat, lon, size, smart_select, rank);
}

}  // namespace ombrivo
