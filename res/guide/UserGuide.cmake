# The user guide: res/guide/guide.md (with its images) made into a PDF at build time by
# make_guide_pdf (Qt's text layout and PDF writer, run on the offscreen platform), then
# carried in the target's resources as ":/vantor/guide/user-guide.pdf".
function(vantor_add_user_guide target)
  set(guide_dir ${CMAKE_SOURCE_DIR}/res/guide)
  set(out_dir ${CMAKE_BINARY_DIR}/guide)
  set(pdf ${out_dir}/user-guide.pdf)
  file(GLOB guide_images CONFIGURE_DEPENDS ${guide_dir}/images/*.png)

  add_executable(make_guide_pdf ${guide_dir}/make_guide_pdf.cpp)
  target_link_libraries(make_guide_pdf PRIVATE Qt6::Gui)
  vantor_target_options(make_guide_pdf)

  add_custom_command(
    OUTPUT ${pdf}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:make_guide_pdf> ${guide_dir}/guide.md ${pdf}
    DEPENDS make_guide_pdf ${guide_dir}/guide.md ${guide_images}
    COMMENT "Making the user guide PDF"
    VERBATIM)
  qt_add_resources(${target} vantor_guide PREFIX /vantor/guide BASE ${out_dir} FILES ${pdf})
endfunction()
