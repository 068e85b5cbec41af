/*
 * Finds out which parts needed at run time are present and turns the gaps into log lines. Looking
 * up is kept apart from wording, so installation_problems can be given any set of facts.
 */
#include "ui/installation_check.h"

#include <QByteArray>
#include <QImageWriter>
#include <QList>

#include "review/face_crop.h"

namespace vidrane {

InstallationFacts current_installation() {
    const QList<QByteArray> formats = QImageWriter::supportedImageFormats();
    InstallationFacts facts;
    facts.jpeg_writable = formats.contains("jpg") || formats.contains("jpeg");
    facts.face_detection_built = face_detection_available();
    // Without built-in face detection the path is not looked up and this stays false;
    // installation_problems tests the built flag first, so it reports no missing data then.
    facts.face_data_found = facts.face_detection_built && get_haar_cascade_path().has_value();
    return facts;
}

QStringList installation_problems(const InstallationFacts& facts) {
    QStringList problems;
    if (!facts.jpeg_writable) {
        problems << QStringLiteral(
            "Installation incomplete: Qt's JPEG image plugin (imageformats/qjpeg) is missing, so "
            "contact sheets cannot be written.");
    }
    if (facts.face_detection_built && !facts.face_data_found) {
        problems << QStringLiteral(
                        "Installation incomplete: the face detector's data (%1) is missing, so the "
                        "vertical review video uses the centre crop.")
                        .arg(QString::fromUtf8(HAAR_CASCADE_FILE.data(),
                                               static_cast<qsizetype>(HAAR_CASCADE_FILE.size())));
    }
    return problems;
}

}  // namespace vidrane
