;;;; Drives ZS3, the Common Lisp S3 client (Debian's cl-zs3), against the server. Read by
;;;; test_peer_s3_tools.py, which names the server and its keys in the environment:
;;;; QUORAVIN_ZS3_ENDPOINT (host:port; ZS3 then puts the bucket in the path), QUORAVIN_ZS3_ACCESS_KEY,
;;;; QUORAVIN_ZS3_SECRET_KEY and QUORAVIN_ZS3_BUCKET. It makes the bucket, writes five keys, lists
;;;; the buckets and the keys (whole, in pages of two, and in pages of two folded at "/"), reads a
;;;; key back, then deletes what it made. Each finding is one line of fields separated by tabs; a
;;;; page lists its keys, then its common prefixes marked with a trailing "*". Any error ends the
;;;; run with status 1 and the error on standard error.

(require :asdf)
;; Compiling ZS3 the first time prints thousands of notes.
(let ((*error-output* (make-broadcast-stream))
      (*standard-output* (make-broadcast-stream)))
  (asdf:load-system :zs3))

(defpackage #:quoravin-zs3 (:use #:cl #:zs3))
(in-package #:quoravin-zs3)

(defun env (name)
  (or (sb-ext:posix-getenv name) (error "~A is not set" name)))

(defun line (&rest fields)
  (format t "~{~A~}~%" (loop for (field . more) on fields
                             collect field when more collect #\Tab))
  (finish-output))

(defun names (vector) (map 'list #'name vector))

(defun pages (bucket &rest query)
  "A line for each page of the listing of BUCKET with QUERY, as ZS3 follows it."
  (loop for response = (apply #'query-bucket bucket query)
          then (continue-bucket-query response)
        for count from 1
        while response
        do (when (> count 20) (error "more than 20 pages"))
           (apply #'line "page"
                  (append (names (keys response))
                          (map 'list (lambda (prefix) (format nil "~A*" prefix))
                               (common-prefixes response))))))

(setf *s3-endpoint* (env "QUORAVIN_ZS3_ENDPOINT")
      *s3-region* "us-east-1"
      *use-ssl* nil
      *credentials* (list (env "QUORAVIN_ZS3_ACCESS_KEY") (env "QUORAVIN_ZS3_SECRET_KEY")))

(handler-case
    (let ((bucket (env "QUORAVIN_ZS3_BUCKET"))
          (keys '("a/1" "a/2" "b" "c d" "z/9/x")))
      (create-bucket bucket)
      (dolist (key keys)
        (put-string (format nil "body of ~A" key) bucket key))
      (apply #'line "buckets" (names (all-buckets)))
      (apply #'line "all-keys"
             (map 'list (lambda (key) (format nil "~A=~D" (name key) (size key)))
                  (all-keys bucket)))
      (pages bucket :max-keys 2)
      (pages bucket :max-keys 2 :delimiter "/")
      (line "get" (get-string bucket "c d"))
      (dolist (key keys)
        (delete-object bucket key))
      (delete-bucket bucket)
      (apply #'line "buckets" (names (all-buckets))))
  (error (condition)
    (format *error-output* "zs3: ~A~%" condition)
    (finish-output *error-output*)
    (sb-ext:exit :code 1 :abort t)))
