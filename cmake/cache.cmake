# DELAY_CACHE: the folder that scripts/ set up once for every clone on this
# machine, found as scripts/lib.sh finds it: the emulators, the Wines, and
# the C libraries of the other machines. It only reads it: as root, the
# scripts refuse a cache that another user could change (scripts/lib.sh),
# and scripts/test runs them first.
if(NOT "$ENV{DELAY_CACHE}" STREQUAL "")
  set(DELAY_CACHE "$ENV{DELAY_CACHE}")
elseif(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(DELAY_CACHE "$ENV{XDG_CACHE_HOME}/delay")
elseif(NOT "$ENV{HOME}" STREQUAL "")
  set(DELAY_CACHE "$ENV{HOME}/.cache/delay")
else()
  message(FATAL_ERROR "Neither DELAY_CACHE nor HOME is set: set one, so that the set-up's cache can be found")
endif()
