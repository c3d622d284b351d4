
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/host/host.cpp" "host/CMakeFiles/zuhost.dir/host.cpp.o" "gcc" "host/CMakeFiles/zuhost.dir/host.cpp.o.d"
  "/work/main/host/messages.cpp" "host/CMakeFiles/zuhost.dir/messages.cpp.o" "gcc" "host/CMakeFiles/zuhost.dir/messages.cpp.o.d"
  "/work/main/host/module_loader.cpp" "host/CMakeFiles/zuhost.dir/module_loader.cpp.o" "gcc" "host/CMakeFiles/zuhost.dir/module_loader.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
