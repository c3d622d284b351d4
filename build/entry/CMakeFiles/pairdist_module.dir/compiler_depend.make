# Empty compiler generated dependencies file for pairdist_module.
# This may be replaced when dependencies are built.
