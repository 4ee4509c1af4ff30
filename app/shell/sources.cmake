# The roof: the composition of a process (which services exist, in which order) and the window.
target_sources(app PRIVATE
    shell/composition.cpp shell/composition.h
    shell/startup.cpp shell/startup.h
)
