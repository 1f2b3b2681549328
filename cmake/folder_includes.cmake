# One include directory per repository folder, in the build tree, that holds only a link to that
# folder: build/folder-includes/pdu/pdu -> <source>/pdu. With it on the include path, "pdu/..."
# resolves and "app/..." does not.
set(TELMIRA_FOLDER_INCLUDES ${CMAKE_BINARY_DIR}/folder-includes)

# Sets `out` to the include directory of `folder` (a top folder of the repository).
function(telmira_folder_include_dir folder out)
  set(dir ${TELMIRA_FOLDER_INCLUDES}/${folder})
  if(NOT IS_SYMLINK ${dir}/${folder})
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${TELMIRA_ROOT}/${folder} ${dir}/${folder} SYMBOLIC)
  endif()
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

# telmira_folder_include(target PUBLIC|PRIVATE|INTERFACE folder) puts `folder` on the include path
# of `target` (PUBLIC for a library, so that whoever links it reaches its headers).
function(telmira_folder_include target scope folder)
  telmira_folder_include_dir(${folder} dir)
  target_include_directories(${target} ${scope} ${dir})
endfunction()

# Puts `folder` on the include path of every target of the calling directory and below: programs,
# tools, tests and benchmarks include their own folder's headers.
macro(telmira_directory_include folder)
  telmira_folder_include_dir(${folder} _telmira_folder_dir)
  include_directories(${_telmira_folder_dir})
endmacro()
