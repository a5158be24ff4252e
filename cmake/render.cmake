# kv_render: the vertical 9:16 render (plan, faces, face track, zoom,
# transcription, SRT, caption font and images). OpenCV (core, imgproc,
# objdetect; headers as SYSTEM), FreeType and libpng link only here.
find_path(KV_OPENCV_INCLUDE_DIR opencv2/objdetect.hpp PATH_SUFFIXES opencv4 REQUIRED)
foreach(module core imgproc objdetect)
  find_library(KV_OPENCV_${module} opencv_${module} REQUIRED)
endforeach()
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)

file(GLOB_RECURSE KV_RENDER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/engine/render/*.cpp)
add_library(kv_render STATIC ${KV_RENDER_SOURCES})
target_include_directories(kv_render PUBLIC ${CMAKE_SOURCE_DIR})
target_include_directories(kv_render SYSTEM PRIVATE ${KV_OPENCV_INCLUDE_DIR})
target_compile_options(kv_render PRIVATE ${KV_WARNINGS})
target_link_libraries(kv_render PUBLIC kv_engine
  PRIVATE ${KV_OPENCV_core} ${KV_OPENCV_imgproc} ${KV_OPENCV_objdetect} PkgConfig::FREETYPE PkgConfig::PNG)
