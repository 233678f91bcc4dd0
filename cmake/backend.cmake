# The backend's side, written in Elixir: the reference backend built as a
# release and laid out as the program expects it beside its executable
# (${KESTA_BACKEND_DIR}/desktop, the launcher, and ${KESTA_BACKEND_DIR}/backend,
# the release). Mix keeps its build output below the build folder.
option(KESTA_BUILD_BACKEND "Build the reference backend release and register the Elixir tests" ON)

if(KESTA_BUILD_BACKEND)
  find_program(KESTA_MIX mix REQUIRED)
  set(KESTA_BACKEND_DIR ${CMAKE_BINARY_DIR}/backend)
  # Mix decides what is out of date, so the target always asks it.
  add_custom_target(backend_release ALL
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/build-backend.sh ${KESTA_BACKEND_DIR}
    COMMENT "Building the reference backend release"
    USES_TERMINAL
    VERBATIM)
endif()
