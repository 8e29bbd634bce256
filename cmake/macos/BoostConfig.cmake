# The header-only part of Boost that Varnel uses (Asio, Beast), from the
# include/ folder beside lib/cmake/Boost: Debian's headers without the rest of
# /usr/include, which is Linux's.
get_filename_component(_varnel_boost_include "${CMAKE_CURRENT_LIST_DIR}/../../../include"
  ABSOLUTE)
if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED)
  set_target_properties(Boost::headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_varnel_boost_include}")
endif()
