#pragma once

#include <QStringList>

namespace vidrane {

// What the window loads at run time rather than at start-up: Qt's JPEG plugin and the face
// detector's data.
struct InstallationFacts {
    bool jpeg_writable = true;
    bool face_detection_built = true;
    bool face_data_found = true;
};

// Looked up in this process; needs the application object.
InstallationFacts current_installation();

// One log line for each missing part, so that an incomplete copy of the program says so when it
// opens instead of failing in the middle of a batch.
QStringList installation_problems(const InstallationFacts& facts);

}  // namespace vidrane
