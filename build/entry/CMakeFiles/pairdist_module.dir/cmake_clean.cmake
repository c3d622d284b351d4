file(REMOVE_RECURSE
  "CMakeFiles/pairdist_module.dir/entry.cpp.o"
  "CMakeFiles/pairdist_module.dir/entry.cpp.o.d"
  "pairdist_module.pdb"
  "pairdist_module.so"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/pairdist_module.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
