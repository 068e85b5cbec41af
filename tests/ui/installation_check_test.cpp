// The start-up check of the parts that the window loads at run time.

#include <QGuiApplication>
#include <QTest>

#include "ui/installation_check.h"
#include "ui_test_main.h"

using namespace vidrane;

class InstallationCheckTest : public QObject {
    Q_OBJECT

private slots:
    void each_missing_part_gets_its_own_line() {
        struct Case {
            InstallationFacts facts;
            QStringList wanted_words;
        };
        const Case cases[] = {
            {{true, true, true}, {}},
            {{false, true, true}, {"qjpeg"}},
            {{true, true, false}, {"haarcascade_frontalface_default.xml"}},
            {{false, true, false}, {"qjpeg", "haarcascade_frontalface_default.xml"}},
            // A build without face detection needs no face data.
            {{true, false, false}, {}},
        };
        for (const Case& c : cases) {
            const QStringList problems = installation_problems(c.facts);
            QCOMPARE(problems.size(), c.wanted_words.size());
            for (qsizetype i = 0; i < problems.size(); ++i) {
                QVERIFY2(problems[i].contains(c.wanted_words[i]), qPrintable(problems[i]));
                QVERIFY(problems[i].startsWith("Installation incomplete: "));
            }
        }
    }

    // The build under test is complete: the JPEG writer loads and, where face detection is
    // built, its data is found.
    void this_installation_is_complete() {
        const InstallationFacts facts = current_installation();
        QVERIFY(facts.jpeg_writable);
        QVERIFY(!facts.face_detection_built || facts.face_data_found);
        QVERIFY(installation_problems(facts).isEmpty());
    }
};

VIDRANE_QTEST_MAIN(InstallationCheckTest)
#include "installation_check_test.moc"
