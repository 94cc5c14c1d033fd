/*
 * Builds the legend once, hidden, and fills in its words each time a terrain style is shown. The
 * two functions are tied together by object names: the labels are created under the names by which
 * they are later looked up, so a rename must be made in both. The bar is drawn once, as it does
 * not depend on the style.
 */
#include "gui/terrain_legend.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include "gui/widgets.h"
#include "raster/terrain_legend.h"

namespace ombrivo {

namespace {

constexpr QSize BAR_SIZE(140, 10);

QPixmap stretch_bar() {
    QPixmap bar(BAR_SIZE);
    QPainter painter(&bar);
    QLinearGradient gradient(0, 0, BAR_SIZE.width() - 1, 0);
    gradient.setColorAt(0, Qt::black);
    gradient.setColorAt(1, Qt::white);
    painter.fillRect(bar.rect(), gradient);
    painter.setPen(QColor("gray"));
    // A one-pixel outline reaches one pixel beyond the rectangle's width and height, so 140 x 10
    // is reduced to 139 x 9 to keep the right and bottom edges inside the pixmap.
    painter.drawRect(bar.rect().adjusted(0, 0, -1, -1));
    return bar;
}

}  // namespace

QWidget* make_terrain_legend(QWidget* parent) {
    auto* legend = new QWidget(parent);
    legend->setObjectName("terrain_legend");
    auto* layout = new QVBoxLayout(legend);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(2);
    auto* bar = new QLabel(legend);
    bar->setPixmap(stretch_bar());
    layout->addWidget(bar);
    for (const char* name : {"terrain_legend_black", "terrain_legend_white"}) {
        auto* text = new QLabel(legend);
        text->setObjectName(name);
        make_grey_note(text);
        text->setWordWrap(true);
        layout->addWidget(text);
    }
    legend->hide();
    return legend;
}

void show_terrain_legend(QWidget* legend, const TerrainStyleInfo* style) {
    if (!legend) return;
    if (!style) {
        legend->hide();
        return;
    }
    const TerrainLegend words = terrain_legend(*style);
    // The labels are used without a null check, so `legend` must come from make_terrain_legend.
    legend->findChild<QLabel*>("terrain_legend_black")->setText(QString::fromStdString(words.black));
    legend->findChild<QLabel*>("terrain_legend_white")->setText(QString::fromStdString(words.white));
    legend->show();
}

}  // namespace ombrivo
