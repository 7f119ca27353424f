-- Detected object classes per photograph; emptied before every import.
DROP TABLE IF EXISTS tags;
CREATE TABLE tags (
  photo_uuid TEXT NOT NULL,
  tag INTEGER NOT NULL,
  score INTEGER NOT NULL
);
CREATE INDEX tags_by_photo ON tags (photo_uuid);
