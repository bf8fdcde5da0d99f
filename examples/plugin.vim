" A tiny plugin: highlight TODO notes and search for them.
syntax keyword todoMarker TODO FIXME XXX
syn match todoOwner /(\w\+)/ contained
syntax region todoNote start=/TODO/ end=/$/ contains=todoMarker,todoOwner

function! s:Collect(pattern)
  return filter(getline(1, '$'), 'v:val =~ a:pattern')
endfunction

fun TodoCount()
  return len(s:Collect('TODO'))
endfun

command! -nargs=? -bang Todos echo s:Collect(<q-args>)
command TodoTotal echo TodoCount() " how many are left
