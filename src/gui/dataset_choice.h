#pragma once
// The "Select LiDAR Dataset" dialog, for a run with smart selection off when
// more than one collection covers the area.
#include <optional>

#include <QPointer>

#include "lidar_core/aws_operations.h"

class QDialog;
class QWidget;

namespace ombrivo {

// The dialog's title and the line above the list.
struct DatasetChoiceTexts {
    const char* title = "Select LiDAR Dataset";
    const char* heading = "Multiple LiDAR datasets found. Please select one:";
};

// Lists the collections ("1. {id}" and below it the share of the square it
// covers and its years, "covers 64% of the square, flown 2012, delivered
// 2018"; newest first, the first selected) in a
// dialog over `owner` that holds the input grab (the owner's close request
// still reaches it), and waits for it with the event loop running.
// The chosen rank, or nothing when the dialog is cancelled or closed.
// `shown` holds the dialog while it is open.
std::optional<int> choose_dataset(QWidget* owner, const DatasetListing& datasets, QPointer<QDialog>& shown,
                                  const DatasetChoiceTexts& texts = {});

}  // namespace ombrivo
