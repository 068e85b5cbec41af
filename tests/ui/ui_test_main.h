#pragma once

#include <QApplication>
#include <QTest>

#include "common/thread_local_cleanup.h"

// QTEST_MAIN with order_thread_local_cleanup() first, before Qt touches a thread_local, as in
// vidrane.exe: the window's threads then end as the program's do.
#define VIDRANE_QTEST_MAIN(TestObject)           \
    int main(int argc, char* argv[]) {           \
        vidrane::order_thread_local_cleanup();   \
        QApplication app(argc, argv);            \
        app.setAttribute(Qt::AA_Use96Dpi, true); \
        TestObject tc;                           \
        QTEST_SET_MAIN_SOURCE_PATH               \
        return QTest::qExec(&tc, argc, argv);    \
    }
