// Stored IAM documents and change-log records exactly as the directory wrote them for an
// account with users (tags, a boundary, inline and attached policies), groups with members,
// access keys (one inactive) and the console user: the encodings that loading and saving must
// keep byte for byte. Test data only.
#pragma once

namespace quoravin::services::iam::catalog::fixture {

// The whole document, as the checkpoint writes it.
inline constexpr const char* document =
    R"x({"account":"123456789012","schema":1,"state":{"account_settings":{"quoravin-ui-access-ke)x"
    R"x(y":"AKIANHSZOCC3SWEQRDSE"},"credentials":{"AKIA32JUI2RNSGQ4OEMK":{"created":"2026-03-14T)x"
    R"x(15:09:26.250+00:00","id":"AKIA32JUI2RNSGQ4OEMK","kind":"access","last_used":{"Region":"N)x"
    R"x(/A","ServiceName":"N/A"},"secret":"quoravin:v1:LFgoNayA55UO6CMwEXczZAwOVpU4f0XX6PKl+w2Ne)x"
    R"x(Ip8WGrKr9INFZJO5k74UhSmjjku+t0u7UDW/gRtEdS/rvGRgtY=","status":"Inactive","user_id":"AIDA)x"
    R"x(00000000000000001","user_name":"alice"},"AKIANHSZOCC3SWEQRDSE":{"created":"2026-03-14T15)x"
    R"x(:09:26.250+00:00","id":"AKIANHSZOCC3SWEQRDSE","kind":"access","last_used":{"Region":"N/A)x"
    R"x(","ServiceName":"N/A"},"secret":"quoravin:v1:UdnP33op0iQhUOYSy8l0lhwwkH47faiou2RZNoAe4kC)x"
    R"x(sovYqRWYFhzDOJBhmzNno3M5MXYZ/R7MQbcWNVGm4zyESikE=","status":"Active","user_id":"AIDA0000)x"
    R"x(0000000000005","user_name":"quoravin-ui"},"AKIASZH7C56AMF2Q6BV4":{"created":"2026-03-14T)x"
    R"x(15:09:26.250+00:00","id":"AKIASZH7C56AMF2Q6BV4","kind":"access","last_used":{"Region":"N)x"
    R"x(/A","ServiceName":"N/A"},"secret":"quoravin:v1:tSaYIOBMZWVihBthPwlpr1iSTnsNFr8uHG0Nmif0c)x"
    R"x(qZdsKgr7sFLCkuYrudOl8NwVTsek/PpZ1ydIhUIu4SaedpL4v8=","status":"Active","user_id":"AIDA00)x"
    R"x(000000000000002","user_name":"bob"}},"groups":{"devs":{"arn":"arn:aws:iam::123456789012:)x"
    R"x(group/eng/devs","attached":[],"created":"2026-03-14T15:09:26.250+00:00","id":"AGPA000000)x"
    R"x(00000000003","inline":{"read":"{\"Version\":\"2012-10-17\",\"Statement\":[{\"Effect\":\")x"
    R"x(Allow\",\"Action\":\"sqs:*\",\"Resource\":\"*\"}]}"},"name":"devs","path":"/eng/","tags")x"
    R"x(:[],"users":["alice","bob"]},"ops":{"arn":"arn:aws:iam::123456789012:group/ops","attache)x"
    R"x(d":["arn:aws:iam::aws:policy/AdministratorAccess"],"created":"2026-03-14T15:09:26.250+00)x"
    R"x(:00","id":"AGPA00000000000000004","inline":{},"name":"ops","path":"/","tags":[],"users":)x"
    R"x(["alice"]}},"instance_profiles":{},"policies":{"arn:aws:iam::aws:policy/AWSStepFunctions)x"
    R"x(FullAccess":{"arn":"arn:aws:iam::aws:policy/AWSStepFunctionsFullAccess","created":"2026-)x"
    R"x(03-14T15:09:26.250Z","description":null,"document":"{\"Version\":\"2012-10-17\",\"Statem)x"
    R"x(ent\":[{\"Effect\":\"Allow\",\"Action\":\"states:*\",\"Resource\":\"*\"}]}","id":"ANPAAW)x"
    R"x(SAWSSTEPFUNCTIO","name":"AWSStepFunctionsFullAccess","path":"/","tags":[]},"arn:aws:iam:)x"
    R"x(:aws:policy/AdministratorAccess":{"arn":"arn:aws:iam::aws:policy/AdministratorAccess","c)x"
    R"x(reated":"2026-03-14T15:09:26.250Z","description":null,"document":"{\"Version\":\"2012-10)x"
    R"x(-17\",\"Statement\":[{\"Effect\":\"Allow\",\"Action\":\"*\",\"Resource\":\"*\"}]}","id":)x"
    R"x("ANPAAWSADMINISTRATORA","name":"AdministratorAccess","path":"/","tags":[]},"arn:aws:iam:)x"
    R"x(:aws:policy/ReadOnlyAccess":{"arn":"arn:aws:iam::aws:policy/ReadOnlyAccess","created":"2)x"
    R"x(026-03-14T15:09:26.250Z","description":null,"document":"{\"Version\":\"2012-10-17\",\"St)x"
    R"x(atement\":[{\"Effect\":\"Allow\",\"Action\":[\"*:Describe*\",\"*:Get*\",\"*:List*\"],\"R)x"
    R"x(esource\":\"*\"}]}","id":"ANPAAWSREADONLYACCESS","name":"ReadOnlyAccess","path":"/","tag)x"
    R"x(s":[]},"arn:aws:iam::aws:policy/service-role/AWSLambdaBasicExecutionRole":{"arn":"arn:aw)x"
    R"x(s:iam::aws:policy/service-role/AWSLambdaBasicExecutionRole","created":"2026-03-14T15:09:)x"
    R"x(26.250Z","description":null,"document":"{\"Version\":\"2012-10-17\",\"Statement\":[{\"Ef)x"
    R"x(fect\":\"Allow\",\"Action\":[\"logs:CreateLogGroup\",\"logs:CreateLogStream\",\"logs:Put)x"
    R"x(LogEvents\"],\"Resource\":\"*\"}]}","id":"ANPAAWSAWSLAMBDABASIC","name":"AWSLambdaBasicE)x"
    R"x(xecutionRole","path":"/service-role/","tags":[]},"arn:aws:iam::aws:policy/service-role/A)x"
    R"x(WSLambdaRole":{"arn":"arn:aws:iam::aws:policy/service-role/AWSLambdaRole","created":"202)x"
    R"x(6-03-14T15:09:26.250Z","description":null,"document":"{\"Version\":\"2012-10-17\",\"Stat)x"
    R"x(ement\":[{\"Effect\":\"Allow\",\"Action\":[\"lambda:InvokeFunction\"],\"Resource\":\"*\")x"
    R"x(}]}","id":"ANPAAWSAWSLAMBDAROLE","name":"AWSLambdaRole","path":"/service-role/","tags":[)x"
    R"x(]},"arn:aws:iam::aws:policy/service-role/AmazonECSTaskExecutionRolePolicy":{"arn":"arn:a)x"
    R"x(ws:iam::aws:policy/service-role/AmazonECSTaskExecutionRolePolicy","created":"2026-03-14T)x"
    R"x(15:09:26.250Z","description":null,"document":"{\"Version\":\"2012-10-17\",\"Statement\":)x"
    R"x([{\"Effect\":\"Allow\",\"Action\":[\"logs:CreateLogGroup\",\"logs:CreateLogStream\",\"lo)x"
    R"x(gs:PutLogEvents\"],\"Resource\":\"*\"}]}","id":"ANPAAWSAMAZONECSTASKE","name":"AmazonECS)x"
    R"x(TaskExecutionRolePolicy","path":"/service-role/","tags":[]}},"policy_metadata":{},"provi)x"
    R"x(ders":{},"role_metadata":{},"roles":{},"sessions":{},"users":{"alice":{"arn":"arn:aws:ia)x"
    R"x(m::123456789012:user/eng/alice","attached":[],"created":"2026-03-14T15:09:26.250+00:00",)x"
    R"x("groups":["devs","ops"],"id":"AIDA00000000000000001","inline":{"own":"{\"Version\":\"201)x"
    R"x(2-10-17\",\"Statement\":[{\"Effect\":\"Allow\",\"Action\":\"s3:GetObject\",\"Resource\":)x"
    R"x(\"*\"}]}"},"name":"alice","path":"/eng/","permissions_boundary":"arn:aws:iam::aws:policy)x"
    R"x(/AdministratorAccess","tags":[{"key":"cost","value":"1"},{"key":"team","value":"core"},{)x"
    R"x("key":"z","value":"last"}]},"bob":{"arn":"arn:aws:iam::123456789012:user/bob","attached")x"
    R"x(:["arn:aws:iam::aws:policy/AdministratorAccess"],"created":"2026-03-14T15:09:26.250+00:0)x"
    R"x(0","groups":["devs"],"id":"AIDA00000000000000002","inline":{},"name":"bob","path":"/","p)x"
    R"x(ermissions_boundary":null,"tags":[{"key":"x_y","value":"café + 1"}]},"quoravin-ui":{"arn)x"
    R"x(":"arn:aws:iam::123456789012:user/quoravin/quoravin-ui","attached":["arn:aws:iam::aws:po)x"
    R"x(licy/AdministratorAccess"],"created":"2026-03-14T15:09:26.250+00:00","groups":[],"id":"A)x"
    R"x(IDA00000000000000005","inline":{},"name":"quoravin-ui","path":"/quoravin/","permissions_)x"
    R"x(boundary":null,"tags":[]}}}})x";

// The record of creating alice (two tags in the order given, a permissions boundary).
inline constexpr const char* create_alice =
    R"x({"put":{"users":{"alice":{"arn":"arn:aws:iam::123456789012:user/eng/alice","attached":[])x"
    R"x(,"created":"2026-03-14T15:09:26.250+00:00","groups":[],"id":"AIDA00000000000000001","inl)x"
    R"x(ine":{},"name":"alice","path":"/eng/","permissions_boundary":"arn:aws:iam::aws:policy/Ad)x"
    R"x(ministratorAccess","tags":[{"key":"team","value":"core"},{"key":"cost","value":"1"}]}}}})x";

// The record of tagging alice once she was in her groups and held an inline policy.
inline constexpr const char* tag_alice =
    R"x({"put":{"users":{"alice":{"arn":"arn:aws:iam::123456789012:user/eng/alice","attached":[])x"
    R"x(,"created":"2026-03-14T15:09:26.250+00:00","groups":["devs","ops"],"id":"AIDA00000000000)x"
    R"x(000001","inline":{"own":"{\"Version\":\"2012-10-17\",\"Statement\":[{\"Effect\":\"Allow\)x"
    R"x(",\"Action\":\"s3:GetObject\",\"Resource\":\"*\"}]}"},"name":"alice","path":"/eng/","per)x"
    R"x(missions_boundary":"arn:aws:iam::aws:policy/AdministratorAccess","tags":[{"key":"cost",")x"
    R"x(value":"1"},{"key":"team","value":"core"},{"key":"z","value":"last"}]}}}})x";

}  // namespace quoravin::services::iam::catalog::fixture
