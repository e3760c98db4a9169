# DELAY_CACHE: the folder that scripts/ set up once for every clone on this
# machine, found as scripts/lib.sh finds it: the emulators, the Wines, and
# the C libraries of the other machines.
if(NOT "$ENV{DELAY_CACHE}" STREQUAL "")
  set(DELAY_CACHE "$ENV{DELAY_CACHE}")
elseif(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(DELAY_CACHE "$ENV{XDG_CACHE_HOME}/delay")
else()
  set(DELAY_CACHE "$ENV{HOME}/.cache/delay")
endif()
