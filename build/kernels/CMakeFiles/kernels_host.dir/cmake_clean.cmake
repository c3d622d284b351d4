file(REMOVE_RECURSE
  "CMakeFiles/kernels_host.dir/nan_guarded_host.cpp.o"
  "CMakeFiles/kernels_host.dir/nan_guarded_host.cpp.o.d"
  "libkernels_host.a"
  "libkernels_host.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kernels_host.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
