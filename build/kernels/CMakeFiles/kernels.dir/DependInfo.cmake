
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/kernels/cityblock_minkowski.cpp" "kernels/CMakeFiles/kernels.dir/cityblock_minkowski.cpp.o" "gcc" "kernels/CMakeFiles/kernels.dir/cityblock_minkowski.cpp.o.d"
  "/work/main/kernels/euclidean.cpp" "kernels/CMakeFiles/kernels.dir/euclidean.cpp.o" "gcc" "kernels/CMakeFiles/kernels.dir/euclidean.cpp.o.d"
  "/work/main/kernels/mahalanobis.cpp" "kernels/CMakeFiles/kernels.dir/mahalanobis.cpp.o" "gcc" "kernels/CMakeFiles/kernels.dir/mahalanobis.cpp.o.d"
  "/work/main/kernels/nan_guarded.cpp" "kernels/CMakeFiles/kernels.dir/nan_guarded.cpp.o" "gcc" "kernels/CMakeFiles/kernels.dir/nan_guarded.cpp.o.d"
  "/work/main/kernels/one_minus_dot.cpp" "kernels/CMakeFiles/kernels.dir/one_minus_dot.cpp.o" "gcc" "kernels/CMakeFiles/kernels.dir/one_minus_dot.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
