# Empty dependencies file for zuhost.
# This may be replaced when dependencies are built.
