// The cross-section window (see profile_window.h).
#include "gui/profile_window.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/files.h"
#include "base/text_format.h"
#include "gui/filled_cells_overlay.h"
#include "gui/prompts.h"
#include "gui/widgets.h"
#include "models/field_readout.h"

namespace ombrivo {

namespace fs = std::filesystem;

namespace {

// These colours serve both the painted chart and, for the outside one, the legend below it, so a
// change here keeps the two in step.
const QColor LINE_COLOUR(30, 30, 30);
const QColor OUTSIDE_COLOUR(200, 200, 200);
const QColor MARK_COLOUR(200, 30, 30);

// An axis step of 1, 2 or 5 times a power of ten, the shortest that puts
// ticks at least `pixels` apart.
double axis_step(double units_per_pixel, double pixels) {
    const double least = units_per_pixel * pixels;
    // Written as a negation so that NaN is caught along with zero and negatives. A plot of zero
    // width gives an infinite step, caught too. The result stays positive and finite, which the
    // tick loops in paint() need in order to end.
    if (!(least > 0) || !std::isfinite(least)) return 1.0;
    // At 0.5 units per pixel and 70 pixels, least is 35 and power 10; 10 and 20 are too short, so
    // the step is 50. For a least of 60 even 50 is too short, and the line after the loop gives
    // 100.
    const double power = std::pow(10.0, std::floor(std::log10(least)));
    for (const double m : {1.0, 2.0, 5.0})
        if (m * power >= least) return m * power;
    return 10.0 * power;
}

}  // namespace

// The chart: distance across, height up; margins for the axes' labels.
class ProfileChart : public QWidget {
public:
    ProfileChart(Profile profile, ProfileWindow::HoverFunc on_hover, QWidget* parent)
        : QWidget(parent), profile_(std::move(profile)), on_hover_(std::move(on_hover)) {
        // Without tracking, Qt sends move events only while a button is held, and the hover mark
        // would not follow the pointer.
        setMouseTracking(true);
        setMinimumSize(480, 260);
        setObjectName("profile_chart");
    }
    const Profile& profile() const { return profile_; }
    void set_profile(Profile profile) {
        profile_ = std::move(profile);
        // The old mark is a distance along the previous line and means nothing on the new one.
        mark_.reset();
        update();
    }
    // Sets the mark from outside without calling on_hover_, so a hover handler may itself call
    // mark() without looping back here.
    void mark(std::optional<double> d) {
        mark_ = d;
        update();
    }
    // Draws into whatever area it is given, so that paintEvent() and
    // ProfileWindow::chart_picture() share one drawing; a mark that is set appears in both.
    void paint(QPainter& p, const QRectF& area) const;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paint(p, QRectF(rect()));
    }
    // Turns the pointer's x into a distance along the line. In a chart 480 pixels wide the plot
    // runs from 64 to 464; x = 164 is a quarter of the way, or 250 m on a 1000 m line. Over the
    // margins d stays empty, which clears the mark and tells the handler so.
    void mouseMoveEvent(QMouseEvent* e) override {
        const QRectF plot = plot_area(QRectF(rect()));
        std::optional<double> d;
        if (plot.contains(e->position()) && profile_.length_m > 0)
            d = (e->position().x() - plot.left()) / plot.width() * profile_.length_m;
        mark_ = d;
        update();
        if (on_hover_) on_hover_(d);
    }
    void leaveEvent(QEvent*) override {
        mark_.reset();
        update();
        if (on_hover_) on_hover_(std::nullopt);
    }

private:
    // Painting and hovering must both take the plot from here, or the mark would not stand under
    // the pointer.
    static QRectF plot_area(const QRectF& area) { return area.adjusted(64, 16, -16, -40); }

    Profile profile_;
    ProfileWindow::HoverFunc on_hover_;
    std::optional<double> mark_;
};

void ProfileChart::paint(QPainter& p, const QRectF& area) const {
    p.fillRect(area, Qt::white);
    const QRectF plot = plot_area(area);
    QFont font("Helvetica");
    font.setPixelSize(11);
    p.setFont(font);
    p.setPen(LINE_COLOUR);
    // Returning here also protects what follows: the height range is dereferenced, and the band
    // width divides by the number of samples less one.
    if (!profile_.height_range || profile_.samples.size() < 2) {
        p.drawText(area, Qt::AlignCenter,
                   profile_.samples.size() < 2 ? "The line has no length: click two different points."
                                               : "No ground data along this line.");
        return;
    }
    double low = (*profile_.height_range)[0], high = (*profile_.height_range)[1];
    // Some room above and below; a flat line gets a metre each way.
    const double pad = std::max(1.0, (high - low) * 0.08);
    // Heights from 100 to 200 m get 8 m each way, an axis from 92 to 208. As the pad is at least 1
    // m, high - low cannot be zero where y_of divides by it.
    low -= pad;
    high += pad;
    const double length = profile_.length_m;
    const auto x_of = [&](double d) { return plot.left() + d / length * plot.width(); };
    // Widget y grows downward, so heights are subtracted from the bottom edge.
    const auto y_of = [&](double h) { return plot.bottom() - (h - low) / (high - low) * plot.height(); };

    // Stretches without a measured height, as bands behind the line.
    const double half = plot.width() / (profile_.samples.size() - 1) / 2;
    // Each band reaches half a sample spacing to either side of its sample, so neighbouring bands
    // meet. They are painted first, leaving grid, frame and ground line on top.
    for (const ProfileSample& s : profile_.samples) {
        QColor band;
        if (s.ground.kind == GroundSample::Kind::outside) band = OUTSIDE_COLOUR;
        else if (s.ground.kind == GroundSample::Kind::no_data) band = NODATA_COLOUR;
        else if (s.ground.filled) band = FILLED_CELLS_TINT;
        else continue;
        // The extra half pixel overlaps the next band and hides seams from fractional edges.
        p.fillRect(QRectF(x_of(s.distance_m) - half, plot.top(), 2 * half + 0.5, plot.height()), band);
    }
    // Axes with 1-2-5 steps.
    p.setPen(QPen(QColor(160, 160, 160), 1));
    const double dstep = axis_step(length / plot.width(), 70);
    // The small tolerance keeps the last tick when length is a multiple of the step but the
    // repeated additions land a hair above it.
    for (double d = 0; d <= length + 1e-9; d += dstep) {
        p.drawLine(QPointF(x_of(d), plot.top()), QPointF(x_of(d), plot.bottom()));
        p.drawText(QRectF(x_of(d) - 40, plot.bottom() + 2, 80, 16), Qt::AlignHCenter | Qt::AlignTop,
                   qs(ground_length_text(d)));
    }
    const double hstep = axis_step((high - low) / plot.height(), 30);
    // Starts at the first multiple of the step inside the axis: with low at 92 and a step of 20,
    // the first line is at 100.
    for (double h = std::ceil(low / hstep) * hstep; h <= high; h += hstep) {
        p.drawLine(QPointF(plot.left(), y_of(h)), QPointF(plot.right(), y_of(h)));
        p.drawText(QRectF(0, y_of(h) - 8, plot.left() - 4, 16), Qt::AlignRight | Qt::AlignVCenter,
                   qs(format_number(h) + " m"));
    }
    p.setPen(LINE_COLOUR);
    p.drawRect(plot);
    p.drawText(QRectF(plot.left(), plot.bottom() + 18, plot.width(), 18), Qt::AlignCenter,
               "Distance on the ground (m); height (m)");
    // The ground, broken where it has no height.
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(LINE_COLOUR, 1.6));
    QPolygonF run;
    // Ends the current stretch of ground. A sample with gaps on both sides makes a run of one,
    // which a polyline would not show, so it is drawn as a point.
    const auto flush = [&] {
        if (run.size() > 1) p.drawPolyline(run);
        if (run.size() == 1) p.drawPoint(run.front());
        run.clear();
    };
    for (const ProfileSample& s : profile_.samples) {
        if (s.ground.kind != GroundSample::Kind::data) {
            // Without this the polyline would bridge the gap with a straight line, as if heights
            // had been measured there. Filled samples are of kind data and stay in the line.
            flush();
            continue;
        }
        run << QPointF(x_of(s.distance_m), y_of(s.ground.height_m));
    }
    // A run that reaches the end of the line has no gap after it to draw it.
    flush();
    // The marked point, with its distance and height.
    if (mark_) {
        // The mark snaps to a sample, so the distance shown is the sample's and not exactly the
        // pointer's.
        if (const ProfileSample* s = profile_.nearest(*mark_)) {
            const double x = x_of(s->distance_m);
            p.setPen(QPen(MARK_COLOUR, 1));
            p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
            QString text = qs(format_fixed(s->distance_m, 1) + " m: ");
            if (s->ground.kind == GroundSample::Kind::data) {
                p.setBrush(MARK_COLOUR);
                p.drawEllipse(QPointF(x, y_of(s->ground.height_m)), 4, 4);
                text += qs(format_fixed(s->ground.height_m, 2) + " m" + (s->ground.filled ? " (interpolated)" : ""));
            } else {
                text += s->ground.kind == GroundSample::Kind::no_data ? "no data" : "outside the data";
            }
            p.drawText(QRectF(plot.left() + 6, plot.top() + 4, plot.width() - 12, 16), Qt::AlignLeft, text);
        }
    }
}

ProfileWindow::ProfileWindow(QWidget* owner, Profile profile, HoverFunc on_hover) {
    window_ = new QWidget(owner, Qt::Tool);
    // Closing only hides the window; it and its chart live on until the destructor or the owner
    // deletes them.
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    window_->setWindowTitle("Cross-Section");
    window_->setObjectName("profile_window");
    auto* layout = new QVBoxLayout(window_);
    chart_ = new ProfileChart(std::move(profile), std::move(on_hover), window_);
    layout->addWidget(chart_, 1);
    // The swatches take the colours from the constants the bands are painted with.
    auto* legend = new QLabel(QString("<span style='color:%1'>&#9632;</span> filled (interpolated)&nbsp;&nbsp; "
                                      "<span style='color:%2'>&#9632;</span> no data&nbsp;&nbsp; "
                                      "<span style='color:%3'>&#9632;</span> outside the data")
                                  .arg(QColor(FILLED_CELLS_TINT.rgb()).name(), NODATA_COLOUR.name(),
                                       OUTSIDE_COLOUR.name()),
                              window_);
    legend->setObjectName("profile_legend");
    layout->addWidget(legend);
    auto* row = new QHBoxLayout();
    auto* csv = new QPushButton("Export CSV", window_);
    csv->setObjectName("profile_csv_button");
    auto* png = new QPushButton("Export PNG", window_);
    png->setObjectName("profile_png_button");
    row->addWidget(csv);
    row->addWidget(png);
    row->addStretch(1);
    layout->addLayout(row);
    // With window_ as context the connection ends with the window, which the destructor deletes,
    // so the captured `this` is not used after it.
    QObject::connect(csv, &QPushButton::clicked, window_, [this] { export_csv(); });
    QObject::connect(png, &QPushButton::clicked, window_, [this] { export_png(); });
    window_->resize(720, 380);
}

// If the owner has already destroyed the window, the QPointer is null and the delete does nothing.
// Otherwise the chart goes with it as a child.
ProfileWindow::~ProfileWindow() { delete window_.data(); }

const Profile& ProfileWindow::profile() const { return chart_->profile(); }

void ProfileWindow::show_profile(Profile profile) { chart_->set_profile(std::move(profile)); }

void ProfileWindow::mark(std::optional<double> distance_m) { chart_->mark(distance_m); }

QImage ProfileWindow::chart_picture(QSize size) const {
    // A new QImage has undefined pixels; paint() fills the whole area with white first.
    QImage picture(size, QImage::Format_RGB32);
    QPainter p(&picture);
    chart_->paint(p, QRectF(QPointF(0, 0), QSizeF(size)));
    return picture;
}

namespace {

// Asks where to write, writes through `write`, and says how it went in the
// words the other exports use.
void export_with(QWidget* owner, const QString& title, const QString& extension, const QString& filter,
                 const std::function<void(const fs::path&)>& write, const char* what) {
    const SaveAsRequest request{owner, title, extension, {{filter, "*" + extension}, {"All files", "*.*"}},
                                "cross_section" + extension};
    const std::optional<fs::path> target = ask_save_as(request);
    // A cancelled dialog ends the export without any message.
    if (!target) return;
    std::optional<std::string> failure;
    try {
        write(*target);
    } catch (const std::system_error& e) {
        failure = write_failure_sentence(*target, e.what(), e.code());
    } catch (const std::exception& e) {
        failure = write_failure_sentence(*target, e.what());
    }
    if (failure) {
        show_message(MessageKind::error, owner, "Export Failed", qs(std::string("Failed to export ") + what + ":\n\n" + *failure));
    } else {
        show_message(MessageKind::information, owner, "Success",
                     qs(std::string("Cross-section saved to:\n") + path_text(*target)));
    }
}

}  // namespace

void ProfileWindow::export_csv() {
    export_with(window_, "Save Cross-Section CSV", ".csv", "CSV files",
                [this](const fs::path& target) { write_profile_csv(profile(), target); }, "CSV");
}

void ProfileWindow::export_png() {
    export_with(window_, "Save Cross-Section PNG", ".png", "PNG files",
                [this](const fs::path& target) {
                    // A fixed size, so the exported picture does not depend on how large the
                    // window is.
                    const QImage picture = chart_picture(QSize(1200, 600));
                    QByteArray bytes;
                    // The PNG is encoded in memory because write_file_atomically takes the
                    // complete contents in one call.
                    QBuffer buffer(&bytes);
                    buffer.open(QIODevice::WriteOnly);
                    picture.save(&buffer, "PNG");
                    write_file_atomically(target, bytes.toStdString());
                },
                "PNG");
}

}  // namespace ombrivo
