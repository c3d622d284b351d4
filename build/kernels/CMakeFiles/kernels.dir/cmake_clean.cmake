file(REMOVE_RECURSE
  "CMakeFiles/kernels.dir/cityblock_minkowski.cpp.o"
  "CMakeFiles/kernels.dir/cityblock_minkowski.cpp.o.d"
  "CMakeFiles/kernels.dir/euclidean.cpp.o"
  "CMakeFiles/kernels.dir/euclidean.cpp.o.d"
  "CMakeFiles/kernels.dir/mahalanobis.cpp.o"
  "CMakeFiles/kernels.dir/mahalanobis.cpp.o.d"
  "CMakeFiles/kernels.dir/nan_guarded.cpp.o"
  "CMakeFiles/kernels.dir/nan_guarded.cpp.o.d"
  "CMakeFiles/kernels.dir/one_minus_dot.cpp.o"
  "CMakeFiles/kernels.dir/one_minus_dot.cpp.o.d"
  "libkernels.a"
  "libkernels.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kernels.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
