file(REMOVE_RECURSE
  "libkernels.a"
)
