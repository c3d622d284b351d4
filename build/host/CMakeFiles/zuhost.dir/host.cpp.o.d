host/CMakeFiles/zuhost.dir/host.cpp.o: /work/main/host/host.cpp \
 /usr/include/stdc-predef.h
