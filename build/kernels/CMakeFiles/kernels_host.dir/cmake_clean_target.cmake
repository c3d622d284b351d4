file(REMOVE_RECURSE
  "libkernels_host.a"
)
