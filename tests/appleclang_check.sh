#!/bin/sh
# Apple's clang, which CMake names AppleClang, gets the options that every
# compiler of the GCC and clang family gets: the warnings, and no exceptions
# or RTTI for delay. Here it is LLVM's clang dressed as Apple's, which CMake
# knows by the macro that Apple's sets; the compile command of
# src/delay.cpp shows the options.
#
#   appleclang_check.sh SOURCE LLVM_BIN
set -u
source=$1 llvm=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "FAILED: $*"; status=1; }

for compiler in clang clang++; do
	printf '#!/bin/sh\nexec "%s/%s" -D__apple_build_version__=15000040 "$@"\n' "$llvm" "$compiler" >"$tmp/$compiler"
	chmod +x "$tmp/$compiler"
done
cmake -S "$source" -B "$tmp/build" -DCMAKE_C_COMPILER="$tmp/clang" -DCMAKE_CXX_COMPILER="$tmp/clang++" \
	-DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DDELAY_MUSL=OFF -DBUILD_TESTING=OFF \
	>"$tmp/log" 2>&1 || { cat "$tmp/log"; echo "FAILED: configuring"; exit 1; }
grep -qx 'set(CMAKE_CXX_COMPILER_ID "AppleClang")' "$tmp"/build/CMakeFiles/*/CMakeCXXCompiler.cmake ||
	fail "CMake did not take the compiler for AppleClang"
command=$(grep '"command": .* -c [^"]*/src/delay\.cpp",$' "$tmp/build/compile_commands.json")
echo "$command"
[ -n "$command" ] || fail "no compile command for src/delay.cpp"
for option in -Wall -Wextra -Wpedantic -fno-exceptions -fno-rtti; do
	case " $command " in
	*" $option "*) ;;
	*) fail "src/delay.cpp is compiled without $option" ;;
	esac
done
[ $status -eq 0 ] && echo "AppleClang: passed"
exit $status
