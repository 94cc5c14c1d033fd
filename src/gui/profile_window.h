#pragma once
// The cross-section window: the ground height along a line, drawn as a plain
// painted chart (distance on the ground against height, both in metres),
// with stretches of filled cells, cells without data and ground outside the
// DEM shown as such; the point under the pointer marked, and the point the
// map asks for; Export CSV and Export PNG.
//
// The chart is painted with QPainter rather than drawn with Qt Charts: it is
// one line with coloured stretches and two axes, which a paint event does in
// a page, and Qt Charts would be one more library to link and ship on both
// systems for it.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QImage>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include "models/profile.h"

namespace ombrivo {

class ProfileChart;

class ProfileWindow {
public:
    // Runs with the ground distance of the chart point under the pointer, or
    // none when it leaves the chart.
    using HoverFunc = std::function<void(std::optional<double>)>;

    // A window owned by `owner` (a tool window over it), showing `profile`.
    ProfileWindow(QWidget* owner, Profile profile, HoverFunc on_hover);
    ~ProfileWindow();
    ProfileWindow(const ProfileWindow&) = delete;
    ProfileWindow& operator=(const ProfileWindow&) = delete;

    QWidget* window() const { return window_.data(); }
    const Profile& profile() const;
    // A new line in the same window.
    void show_profile(Profile profile);
    // Marks the sample nearest `distance_m` (none: no mark).
    void mark(std::optional<double> distance_m);
    // The chart as a picture of `size` pixels, as it is painted on screen.
    QImage chart_picture(QSize size) const;

private:
    void export_csv();
    void export_png();

    QPointer<QWidget> window_;
    ProfileChart* chart_ = nullptr;
};

}  // namespace ombrivo
