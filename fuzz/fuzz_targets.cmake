# Fuzz targets that need more than the engine: the display-list store of the
# console builds with Qt Core alone (no GUI). Included by fuzz/ (libFuzzer
# build) and tests/ (corpus replay).
set(KORVANE_FUZZ_QT_TARGETS fuzz_displaylist)
set(KORVANE_FUZZ_QT_SOURCES
  ${CMAKE_SOURCE_DIR}/console/displayinfo_store.cpp
  ${CMAKE_SOURCE_DIR}/console/displayliststore.cpp)

# Adds the Qt Core part to target when fuzz target `name` needs it; sets
# ${ok} to FALSE when it needs Qt Core and Qt Core is not there.
function(korvane_fuzz_extras target name ok)
  set(${ok} TRUE PARENT_SCOPE)
  if(NOT name IN_LIST KORVANE_FUZZ_QT_TARGETS)
    return()
  endif()
  if(NOT TARGET Qt6::Core)
    find_package(Qt6 QUIET COMPONENTS Core)
  endif()
  if(NOT TARGET Qt6::Core)
    set(${ok} FALSE PARENT_SCOPE)
    return()
  endif()
  target_sources(${target} PRIVATE ${KORVANE_FUZZ_QT_SOURCES})
  target_link_libraries(${target} PRIVATE Qt6::Core)
endfunction()
