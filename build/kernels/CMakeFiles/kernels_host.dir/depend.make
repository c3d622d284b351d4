# Empty dependencies file for kernels_host.
# This may be replaced when dependencies are built.
