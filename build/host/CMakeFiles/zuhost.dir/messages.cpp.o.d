host/CMakeFiles/zuhost.dir/messages.cpp.o: /work/main/host/messages.cpp \
 /usr/include/stdc-predef.h
