#pragma once
// The legend of a terrain view in the viewer's panel: a black-to-white bar
// and what its two ends mean (raster/terrain_legend).
#include "raster/terrain.h"

class QWidget;

namespace ombrivo {

// The legend, hidden until a terrain view is shown.
QWidget* make_terrain_legend(QWidget* parent);

// Shows the legend of `style`, or hides it for a picture that is no terrain
// view (null).
void show_terrain_legend(QWidget* legend, const TerrainStyleInfo* style);

}  // namespace ombrivo
