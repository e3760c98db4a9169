# The LLVM that builds the other machines: the one whose llvm-config the
# environment's LLVM_CONFIG names, or else the machine's default, whose
# llvm-config Debian's llvm package installs (LLVM 14 on Debian 12, 19 on
# Debian 13). Sets LLVM_BIN, its programs' folder, and LLVM_VERSION.
if(NOT "$ENV{LLVM_CONFIG}" STREQUAL "")
  set(llvm_config "$ENV{LLVM_CONFIG}")
else()
  set(llvm_config llvm-config)
endif()
execute_process(COMMAND ${llvm_config} --bindir OUTPUT_VARIABLE LLVM_BIN OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE llvm_failed ERROR_QUIET)
execute_process(COMMAND ${llvm_config} --version OUTPUT_VARIABLE LLVM_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET)
if(llvm_failed OR NOT EXISTS ${LLVM_BIN}/clang)
  message(FATAL_ERROR "No LLVM found by ${llvm_config}: install Debian's clang, lld and llvm "
    "(sh scripts/cross does), or set LLVM_CONFIG to another LLVM's llvm-config")
endif()
