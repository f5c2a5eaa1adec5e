# The player's folders and the warnings for the project's own code, in one
# place: the host build (CMakeLists.txt) includes this file, and the scripts
# that build the handset image and check the player's includes read it:
#
#   cmake -DPRINT=PLINKOR_PLAYER_FOLDERS -P cmake/player.cmake
#
# prints the named list, one item a line.
set(PLINKOR_PLAYER_FOLDERS shell playback rip ui)
set(PLINKOR_WARNINGS -Wall -Wextra -Wconversion -Wsign-conversion -Wshadow -Werror)

if(CMAKE_SCRIPT_MODE_FILE AND PRINT)
  list(JOIN ${PRINT} "\n" lines)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${lines}")
endif()
