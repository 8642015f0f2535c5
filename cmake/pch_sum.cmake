# cmake -DCXX=compiler "-DARGS=flags;..." -DHEADER=cmake_pch.hxx -DOUT=x.gch.sum -DTREE=source_dir -P pch_sum.cmake
#
# Writes OUT: a checksum of what a precompiled header holds (its headers
# preprocessed under the header's flags, without line markers, so without
# the build folder's path), which ccache hashes in place of the .gch itself
# (pch_external_checksum). GCC never writes the same .gch twice, so without
# it no object built with a precompiled header is ever found in the cache
# again. When the headers cannot be preprocessed the old sum is removed and
# ccache falls back to the .gch.
cmake_policy(SET CMP0007 NEW)
list(FILTER ARGS EXCLUDE REGEX "^(-D|-I)?$")
# The header's own pragma is refused outside an include: it is read as one.
execute_process(
  COMMAND ${CXX} ${ARGS} -Wno-error -w -E -P -x c++ -include ${HEADER} /dev/null
  OUTPUT_VARIABLE text
  ERROR_QUIET
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT})
  return()
endif()
# The flags name the tree's folders by their whole path; the text says what
# they gave. Without the tree's own path in the sum, two clones of the tree
# in two folders share their objects through the cache.
string(REPLACE "${TREE}/" "<tree>/" flags "${ARGS}")
string(SHA256 sum "${flags}\n${text}")
file(WRITE ${OUT}.tmp "${sum}\n")
file(RENAME ${OUT}.tmp ${OUT})
