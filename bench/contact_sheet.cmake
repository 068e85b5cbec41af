# Included by bench/CMakeLists.txt when vidrane_review exists.
add_executable(contact_sheet_bench ${CMAKE_CURRENT_SOURCE_DIR}/contact_sheet_bench.cpp)
target_link_libraries(contact_sheet_bench PRIVATE vidrane_review Qt6::Gui)
