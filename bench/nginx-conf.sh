# Sourced by the HTTP rows: writes DIR/nginx.conf for a server of DIR/html on
# 127.0.0.1:PORT with its own prefix, so both rows measure the same nginx.
#   write_nginx_conf DIR PORT
write_nginx_conf() {
  local dir=$1 port=$2
  cat > "$dir/nginx.conf" <<EOF
daemon off;
worker_processes auto;
pid $dir/nginx.pid;
error_log $dir/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 10000000;
  keepalive_timeout 60s;
  types { text/html html; }
  client_body_temp_path $dir/tmp_body;
  proxy_temp_path $dir/tmp_proxy;
  fastcgi_temp_path $dir/tmp_fastcgi;
  uwsgi_temp_path $dir/tmp_uwsgi;
  scgi_temp_path $dir/tmp_scgi;
  server { listen 127.0.0.1:$port; root $dir/html; }
}
EOF
}
