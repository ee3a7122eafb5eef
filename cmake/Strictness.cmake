# Warnings, sanitizers and Qt strictness for every Spinvert target, in one place.

option(SPINVERT_WERROR "Treat warnings as errors" OFF)
set(SPINVERT_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined | thread | empty")

add_library(spinvert_strict INTERFACE)
target_compile_options(spinvert_strict INTERFACE -Wall -Wextra -Wpedantic)
if(SPINVERT_WERROR)
  target_compile_options(spinvert_strict INTERFACE -Werror)
  # GCC 12 at -O3 reports std::string assignments as overlapping copies
  # (GCC bug 105329); keep the warning visible but not fatal there.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(spinvert_strict INTERFACE -Wno-error=restrict)
  endif()
endif()

# In a batch of the unity build GCC takes every file but the batch's own
# for a header, and then warns of classes whose members use the file's
# anonymous namespace; each file compiled alone (the dev build) keeps it.
if(SPINVERT_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(spinvert_strict INTERFACE -Wno-subobject-linkage)
endif()

# Qt strictness: no silent conversions from 8-bit text, whose encoding we
# always choose explicitly (tag bytes are ISO-8859-1, paths are local 8-bit).
target_compile_definitions(spinvert_strict INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)

if(SPINVERT_SANITIZE)
  add_compile_options(-fsanitize=${SPINVERT_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${SPINVERT_SANITIZE})
endif()

# Coverage feedback for libFuzzer over the whole core, not only the targets.
if(SPINVERT_BUILD_FUZZERS)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
