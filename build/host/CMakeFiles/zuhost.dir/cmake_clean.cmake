file(REMOVE_RECURSE
  "CMakeFiles/zuhost.dir/host.cpp.o"
  "CMakeFiles/zuhost.dir/host.cpp.o.d"
  "CMakeFiles/zuhost.dir/messages.cpp.o"
  "CMakeFiles/zuhost.dir/messages.cpp.o.d"
  "CMakeFiles/zuhost.dir/module_loader.cpp.o"
  "CMakeFiles/zuhost.dir/module_loader.cpp.o.d"
  "libzuhost.pdb"
  "libzuhost.so"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/zuhost.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
