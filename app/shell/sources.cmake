# The roof: the composition of a process (which services exist, in which order; plenk-server
# links only this) and, on top of the screens, the window's start-up.
target_sources(plenk_composition PRIVATE
    shell/composition.cpp shell/composition.h
)
target_sources(plenk_shell PRIVATE
    shell/startup.cpp shell/startup.h
)
