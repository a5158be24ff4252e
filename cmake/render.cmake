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
  PRIVATE ${KV_OPENCV_core} ${KV_OPENCV_imgproc} ${KV_OPENCV_objdetect} PkgConfig::FREETYPE PkgConfig::PNG fmt::fmt
  PkgConfig::ICU)

# Draws the committed caption stickers (resources/stickers) again from Noto
# Color Emoji; not run by the build.
add_executable(draw_stickers ${CMAKE_SOURCE_DIR}/tools/draw_stickers/draw_stickers.cpp)
target_compile_options(draw_stickers PRIVATE ${KV_WARNINGS})
target_link_libraries(draw_stickers PRIVATE kv_render PkgConfig::FREETYPE fmt::fmt)

# The face model and the stickers are compiled in (engine/render/embedded_data.cpp).
set(KV_FACE_CASCADE_FILE /usr/share/opencv4/haarcascades/haarcascade_frontalface_alt2.xml)
if(NOT EXISTS ${KV_FACE_CASCADE_FILE})
  message(FATAL_ERROR "${KV_FACE_CASCADE_FILE} is missing: install opencv-data")
endif()
file(GLOB KV_STICKER_FILES ${CMAKE_SOURCE_DIR}/resources/stickers/*.png)
set_source_files_properties(${CMAKE_SOURCE_DIR}/engine/render/embedded_data.cpp PROPERTIES
  COMPILE_DEFINITIONS "KV_FACE_CASCADE_FILE=\"${KV_FACE_CASCADE_FILE}\";KV_STICKERS_DIR=\"${CMAKE_SOURCE_DIR}/resources/stickers\""
  OBJECT_DEPENDS "${KV_FACE_CASCADE_FILE};${KV_STICKER_FILES}")
