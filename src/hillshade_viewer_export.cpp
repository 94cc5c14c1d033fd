// The two Export buttons of the viewer window.
#include <iostream>

#include "hillshade_viewer.h"

namespace ombrivo {

// Placeholders until the export dialogs are written: they only say so.
void HillshadeViewer::_on_export_tif() { std::cout << "Export GeoTIFF is not available yet" << std::endl; }

void HillshadeViewer::_on_export_kmz() { std::cout << "Export KMZ is not available yet" << std::endl; }

}  // namespace ombrivo
