// A minimal launcher-side check for the tests.
#include "CheckClient.h"

#include <algorithm>

#include "ReferenceSet.h"
#include "markup/MarkupDocument.h"

namespace checkserver_test {

// Parses the check list and returns it with a hash attribute on each listed file that can be
// fingerprinted, plus a loaderver attribute on the hashlist. A list that is not well-formed, or
// that has no hashlist, comes back unchanged.
std::string MakeReport(const std::string& checkList, const fs::path& gameFolder,
                       const std::string& loaderver) {
  dockgate::MarkupDocument document(checkList.c_str());
  if (!document.WellFormed() || !document.FindChildElement("hashlist")) return checkList;
  document.EnterElement();
  while (document.FindChildElement("file")) {
    std::string path = document.GetChildData();
    // List entries use backslashes. Turning them into forward slashes lets them resolve under
    // gameFolder here: "DATA\SHIPS\shiparch.ini" becomes "DATA/SHIPS/shiparch.ini".
    std::replace(path.begin(), path.end(), '\\', '/');
    std::string hash;
    // A file that cannot be fingerprinted gets no hash attribute, and the server counts that as
    // differing.
    if (dockgate::checkserver::FingerprintFile(gameFolder / path, hash)) {
      document.SetChildAttribute("hash", hash.c_str());
    }
  }
  document.LeaveElement();
  // After leaving, the current child is the hashlist again, so loaderver lands on it, as in
  // `<hashlist loaderver="">`.
  document.SetChildAttribute("loaderver", loaderver.c_str());
  return document.GetText();
}

Answer ReadAnswer(long status, const std::string& text) {
  Answer answer;
  answer.status = status;
  answer.text = text;
  dockgate::MarkupDocument document(text.c_str());
  // Without a checkresult, verdict, flparam and urls stay empty, but status and the raw text are
  // kept so tests can print them.
  if (!document.FindChildElement("checkresult")) return answer;
  answer.verdict = document.GetChildData();
  answer.flparam = document.GetChildAttribute("flparam");
  document.LeaveElement();
  if (document.FindChildElement("urllist") && document.EnterElement()) {
    while (document.FindChildElement("url")) {
      answer.urls.emplace_back(document.GetChildAttribute("path"), document.GetChildData());
    }
  }
  return answer;
}

Answer RunCheck(const std::string& checkUrl, const fs::path& gameFolder,
                const std::string& loaderver, const Credentials& credentials) {
  Request get;
  get.url = checkUrl + "?7D2C9E4A1B5F8036&wxp";
  get.user = credentials.user;
  get.password = credentials.password;
  get.decode = true;
  Reply list = Fetch(get);
  // A transport error or a non-200 list stops the check before any report is sent.
  if (list.code != 0 || list.status != 200) return ReadAnswer(list.status, list.body);

  // Copying the GET request keeps the credentials and decoding; only the URL loses its query.
  Request post = get;
  post.url = checkUrl;
  post.post = true;
  post.body = ZlibCompress(MakeReport(list.body, gameFolder, loaderver));
  Reply answer = Fetch(post);
  return ReadAnswer(answer.status, answer.body);
}

}  // namespace checkserver_test
