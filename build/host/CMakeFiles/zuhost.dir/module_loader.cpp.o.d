host/CMakeFiles/zuhost.dir/module_loader.cpp.o: \
 /work/main/host/module_loader.cpp /usr/include/stdc-predef.h
